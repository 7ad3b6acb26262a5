// Stops, CONTs, the foreground and the background, as a shell's job control and
// supervisors bring them.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

class JobControl : public ProgramAtTerminal {};

// Ctrl-Z is a key, but a stop from outside stops it like any job: TSTP, TTIN or TTOU
// with the terminal put back first; STOP, which cannot be caught, leaving the shell to
// put its own settings back, as bash does. In the foreground again, it prompts again
// and takes one key, however often it was stopped, and whether or not it was started
// with CONT ignored or blocked. The prompt's line is ended once for each stop: by
// lampka before a stop it sees, else by the shell, which writes its own line then.
struct StopRow {
  const char* name;
  int signal;
  bool putsBack;  // the terminal, and ends the prompt's line, before it stops
  int times = 1;
  std::vector<int> ignored = {};
  std::vector<int> blocked = {};
};
void PrintTo(const StopRow& row, std::ostream* out) { *out << row.name; }

const StopRow kStops[] = {
    {"TSTP", SIGTSTP, true},
    {"TTIN", SIGTTIN, true},
    {"TTOU", SIGTTOU, true},
    {"STOP", SIGSTOP, false},
    {"TSTP twice", SIGTSTP, true, 2},
    {"STOP twice", SIGSTOP, false, 2},
    {"TSTP, CONT ignored", SIGTSTP, true, 1, {SIGCONT}},
    {"TSTP, CONT blocked", SIGTSTP, true, 1, {}, {SIGCONT}},
    {"STOP, CONT ignored", SIGSTOP, false, 1, {SIGCONT}},
    {"STOP, CONT blocked", SIGSTOP, false, 1, {}, {SIGCONT}},
};

class Stops : public RowAtTerminal<StopRow> {};

TEST_P(Stops, PromptAgainWhenContinued) {
  const StopRow& stop = row();
  Job job = lampkaJob();
  job.ignored = stop.ignored;
  job.blocked = stop.blocked;
  AtTerminal terminal(job);
  std::string before = onTerminal(transcript());
  for (int i = 0; i < stop.times; ++i) {
    ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, stop.signal, before));
    EXPECT_EQ(terminal.settingsRestoredBeforeTheShellTookBack(), stop.putsBack);
    terminal.bringToForeground();
    before = stop.putsBack ? "\r\n" : "";
  }
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, before));
  ASSERT_NO_FATAL_FAILURE(expectWaitsForKey(terminal));
}

INSTANTIATE_TEST_SUITE_P(, Stops, withEachBinary(kStops), rowAndBinaryName<StopRow>);

// Settings changed at the shell while lampka was stopped are the ones it puts back:
// after TSTP, as by `stty intr ^K -ixon`; after STOP, which leaves lampka's own settings
// for the shell to put back, as by `stty intr ^K`. There the shell's line mode is
// merged onto the settings found, as a pager keeps them, so a change to a setting
// that raw mode sets too, such as `stty -ixon`, cannot be told from lampka's own.
TEST_P(JobControl, PutsBackSettingsChangedWhileItWasStopped) {
  const struct {
    const char* name;
    int stop;
    bool noIxon;
  } cases[] = {
      {"TSTP, stty intr ^K -ixon", SIGTSTP, true},
      {"STOP, stty intr ^K", SIGSTOP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, c.stop));
    termios changed = terminal.shellSettings();
    changed.c_cc[VINTR] = '\x0b';
    if (c.noIxon) changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    terminal.changeShellSettings(changed);
    terminal.bringToForeground();
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, c.stop == SIGTSTP ? "\r\n" : ""));
    expectWaitsForKey(terminal);
  }
}

// A stop sent to the whole job stops a parent between the shell and lampka at once,
// as with `sh -c "lampka; ..."`, flock or make, and the shell takes the terminal
// then: lampka has put the settings back by that time, and prompts again at `fg`.
// lampka and the shell race after the stop, so a try that the shell won is played
// again; a lampka that puts them back any later loses every try.
TEST_P(JobControl, PutsTheTerminalBackBeforeAStoppedParentGivesItUp) {
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(signalName(signal));
    Job job;
    job.argv = inShell(R"("$@"; exit $?)", lampka());
    for (Tries tries(5);;) {
      AtTerminal terminal(job);
      ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, signal));
      if (!terminal.settingsRestoredBeforeTheShellTookBack() && tries.again()) continue;
      EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
      EXPECT_TRUE(terminal.settingsRestored());
      // As a person types `fg`: after lampka has stopped too, not within its moment.
#ifdef LAMPKA_LINUX_CHECKS
      ASSERT_TRUE(waitFor([&terminal] { return terminal.childStopped(); }, 5000));
#else
      pauseFor(500);
#endif
      terminal.bringToForeground();
      const std::string shown = terminal.readUntil(kPrompt);
      EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), kPrompt.size())), kPrompt);
      expectWaitsForKey(terminal);
      break;
    }
  }
}

// Stopped by STOP, then continued in the background, lampka finds the shell's settings
// and leaves them, but still owes those it found: fish puts back lampka's raw settings
// at `fg`, as it saved them at the stop, and those are not the settings found.
TEST_P(JobControl, KeepsTheSettingsFoundThroughAStopInTheBackground) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalJob(SIGSTOP);
  const std::optional<Change> stop = terminal.wait();
  ASSERT_EQ(describe(stop), stoppedBy(SIGSTOP));
  if (!stop) return;
  terminal.continueInTheBackground();
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  terminal.putBackJobSettings(stop->takenBack);
  terminal.bringToForeground();
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
  expectWaitsForKey(terminal);
}

// Of two stops that come together, as TSTP and then TTIN, the first is the one it
// stops with, and the one the shell names.
TEST_P(JobControl, StopsWithTheFirstOfTwoStops) {
#ifdef LAMPKA_EMULATOR
  // qemu-user hands two signals that reach it together to the program in an order of
  // its own; the wait's own rows check the rule on every CPU.
  GTEST_SKIP() << "qemu-user orders two signals that come together as it likes";
#endif
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalProgram(SIGTSTP);
  terminal.signalProgram(SIGTTIN);
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTSTP));
  terminal.bringToForeground();
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, "\r\n"));
  expectWaitsForKey(terminal);
}

// A CONT that follows no stop finds the terminal as lampka left it: the wait goes on.
TEST_P(JobControl, ChangesNothingWhenContinuedWithoutAStop) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  for (int i = 0; i < 3; ++i) {
    terminal.signalProgram(SIGCONT);
    pauseFor(50);
  }
  EXPECT_EQ(terminal.readRest(), "");
  expectWaitsForKey(terminal);
}

// A supervisor's TSTP that its CONT follows within a few milliseconds is no stop:
// lampka writes nothing, leaves the settings as they are, and waits on. On a busy
// machine a pair may be sent further apart than the twentieth of a second in which
// lampka waits for the CONT: such a try shows nothing, and is played again.
TEST_P(JobControl, ShowsNothingForATstpThatACONTSoonFollows) {
  Job job = lampkaJob();
  job.supervised = true;
  for (Tries tries(10);;) {
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int gapMs : {2, 4, 6, 8}) {
      const auto sent = std::chrono::steady_clock::now();
      terminal.signalProgram(SIGTSTP);
      pauseFor(gapMs);
      terminal.signalProgram(SIGCONT);
      longest = std::max(longest, std::chrono::steady_clock::now() - sent);
      pauseFor(100);
    }
    if (longest >= std::chrono::milliseconds(40) && tries.again()) continue;
    EXPECT_EQ(terminal.readRest(), "");
    EXPECT_EQ(describe(terminal.wait(0)), "still running");
    expectWaitsForKey(terminal);
    break;
  }
}

// Once it has the key, a stop or a CONT in the tenth of a second in which it takes
// the rest brings no new prompt and no new wait. On a busy machine lampka may have
// ended before the stop reaches it: such a try shows nothing, and is played again,
// up to ten times.
TEST_P(JobControl, NeitherPromptsNorWaitsAgainOnceItHasTheKey) {
  const struct {
    const char* name;
    int signal;
    bool stops;
    std::string typedAtTheShell;  // while it is stopped, and then it goes on in the background
    int killedWith = 0;           // while it is stopped, as `kill %1` does, rather than fg
  } signals[] = {
      {"TSTP", SIGTSTP, true, ""},
      {"STOP", SIGSTOP, true, ""},
      {"CONT", SIGCONT, false, ""},
      {"TSTP, a line at the shell, then bg", SIGTSTP, true, "ls\r"},
      {"TSTP, then kill %1", SIGTSTP, true, "", SIGTERM},
  };
  for (const auto& s : signals) {
    SCOPED_TRACE(s.name);
    std::optional<AtTerminal> played;
    std::string change;
    for (Tries tries(10);;) {
      played.emplace(lampkaJob());
      ASSERT_NO_FATAL_FAILURE(expectPrompt(*played));
      played->press({"x"});
      waitFor([&played] { return played->measureUnreadInput() == 0; }, 2000);
      played->signalProgram(s.signal);
      change = describe(played->wait());
      if (!s.stops || change != "exit 0" || !tries.again()) break;
    }
    AtTerminal& terminal = *played;
    if (s.stops) {
      ASSERT_EQ(change, stoppedBy(s.signal));
      if (s.killedWith != 0) {
        terminal.killStopped(s.killedWith);
        EXPECT_EQ(describe(terminal.wait()), killedBy(s.killedWith));
        EXPECT_TRUE(terminal.settingsRestored());
        continue;
      }
      if (s.typedAtTheShell.empty()) {
        terminal.bringToForeground();
      } else {
        terminal.press({s.typedAtTheShell});
        terminal.continueInTheBackground();
      }
      change = describe(terminal.wait());
    }
    EXPECT_EQ(change, "exit 0");
    EXPECT_EQ(terminal.readRest().substr(0, 2), "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.measureUnreadInput(), static_cast<int>(s.typedAtTheShell.size()));
  }
}

// In an orphaned process group, as `script -c lampka` or a tmux window running lampka
// makes, and as the first process of a PID namespace, the kernel discards a TSTP:
// lampka, which has put the terminal back and ended the prompt's line, switches again
// at once, with no new prompt and no second line end, however often, and a key still
// ends it.
TEST_P(JobControl, StaysRawWhenItsStopIsDiscarded) {
  const struct {
    const char* name;
    bool inPidNamespace;  // else an orphaned group
    int times;
    bool thenPutBack = false;  // by another program: lampka switches again, and prompts
  } cases[] = {
      {"orphaned, one TSTP", false, 1},
      {"orphaned, five TSTP", false, 5},
      {"first process of a PID namespace", true, 2},
      {"orphaned, one TSTP, then the settings put back", false, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    if (c.inPidNamespace) {
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
      if (!pidNamespacesWork()) continue;
      job.argv = inPidNamespace(job.argv);
#else
      continue;  // Linux's; under an emulator, the emulator would be the first process
#endif
    } else {
      job.orphaned = true;
    }
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    for (int i = 0; i < c.times; ++i) {
#ifdef LAMPKA_LINUX_CHECKS
      if (c.inPidNamespace) {
        ASSERT_TRUE(terminal.signalChild(SIGTSTP));
      }
#endif
      if (!c.inPidNamespace) terminal.signalProgram(SIGTSTP);
      pauseFor(50);
    }
    EXPECT_EQ(terminal.readRest(), "\r\n");
    ASSERT_TRUE(terminal.pollRunning()) << describe(terminal.wait(0));
    if (c.thenPutBack) {
      const termios found = terminal.shellSettings();
      terminal.changeWhileItRuns([&found](termios& t) { t = found; });
      ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
    }
    terminal.press({"x"});
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
    EXPECT_EQ(terminal.readRest(), c.thenPutBack ? "\r\n" : "");
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

// Like any job that needs the terminal, a background run stops before it changes
// anything, and pauses once it is brought to the foreground. It puts back the
// settings it finds there, not the ones the shell's line editor had meanwhile, and
// a key typed while it was stopped counts.
TEST_P(JobControl, StopsInTheBackgroundThenPausesInTheForeground) {
  const struct {
    const char* name;
    std::string typedAhead;
    bool inAShell;  // a job of two processes: the whole job stops, not lampka alone
  } cases[] = {
      {"no key typed", "", false},
      {"a key typed while stopped", "x", false},
      {"run by a shell that waits for it", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    if (c.inAShell) job.argv = inShell(R"("$@"; :)", lampka());
    job.foreground = false;
    job.lineEditor = true;
    AtTerminal terminal(job);
    ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
    EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
    EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));

    if (!c.typedAhead.empty()) {
      terminal.press({c.typedAhead});
      EXPECT_EQ(terminal.readUntil(c.typedAhead), c.typedAhead);  // echoed at the shell's
    }
    terminal.bringToForeground();
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
    if (c.typedAhead.empty()) {
      expectWaitsForKey(terminal);
    } else {
      EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
      EXPECT_EQ(describe(terminal.wait()), "exit 0");
      EXPECT_TRUE(terminal.settingsRestored());
      EXPECT_EQ(terminal.measureUnreadInput(), 0);
    }
  }
}

// Stopped, then continued in the background, it stops again before it touches the
// terminal, and a TERM then ends it with the terminal as the shell has it. So does a
// TERM to a job that STOP stopped, which finds the shell's settings back: lampka,
// in the background, writes nothing.
TEST_P(JobControl, LeavesTheShellsTerminalWhenEndedInTheBackground) {
  const struct {
    const char* name;
    int stop;
    bool continuedInTheBackground;
  } cases[] = {
      {"TSTP, then bg", SIGTSTP, true},
      {"STOP", SIGSTOP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, c.stop));
    const std::string ended = c.stop == SIGTSTP ? "\r\n" : "";  // before the stop
    EXPECT_EQ(terminal.readRest(), ended);
    if (c.continuedInTheBackground) {
      terminal.continueInTheBackground();
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
      EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
    }
    terminal.killStopped(SIGTERM);
    EXPECT_EQ(describe(terminal.wait()), killedBy(SIGTERM));
    EXPECT_EQ(terminal.readRest(), "");
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

// A script that ends while lampka waits leaves it in the background, in a group that
// nothing can bring back; dash, unlike bash, does not reset the terminal then. Within
// about a second lampka puts the settings back, writes nothing, and ends.
TEST_P(JobControl, PutsTheTerminalBackWhenItsJobEndsWithoutIt) {
  const struct {
    const char* name;
    std::string script;
    bool termToTheScript;
    std::string status;
  } cases[] = {
      {"timeout --foreground ends the script",
       R"(exec /usr/bin/timeout --foreground 1 /bin/sh -c '"$@"; echo after' sh "$@")", false,
       "exit 124"},
      {"a script's background child", R"("$@" </dev/tty & sleep 1)", false, "exit 0"},
      {"the script ended by TERM", R"("$@"; echo done)", true, killedBy(SIGTERM)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    job.argv = inShell(c.script, lampka());
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (c.termToTheScript) terminal.signalProgram(SIGTERM);
    EXPECT_EQ(describe(terminal.wait()), c.status);
    waitFor([&terminal] { return terminal.settingsRestored(); }, 3000);
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.readRest(), "");
    terminal.press({"ls\r"});  // echoed, as the terminal is back in line mode, and left unread
    EXPECT_EQ(terminal.readRest(), "ls\r\n");
    EXPECT_EQ(terminal.measureUnreadInput(), 3);
  }
}

// Once its job has lost the foreground, lampka writes settings only while its own
// change to them is still there. A shell whose line editor has the terminal meanwhile,
// as bash's readline, zsh's, fish's and busybox's do, keeps its settings: lampka neither
// turns its echo and line editing back on, nor stays to write anything.
TEST_P(JobControl, LeavesALineEditorsSettingsAlone) {
  const struct {
    const char* name;
    std::string script;  // runs lampka; none: lampka alone, stopped by STOP, then bg
    std::string status;
    tcflag_t localFlagsOff = 0;
  } cases[] = {
      {"timeout --foreground ends the script",
       R"(exec /usr/bin/timeout --foreground 1 /bin/sh -c '"$@"; true' sh "$@")", "exit 124"},
      {"a script's background child", R"("$@" </dev/tty & sleep 1)", "exit 0"},
      {"STOP from outside, then bg", "", stoppedBy(SIGSTOP)},
      // The editor differs from the found settings only in bits that lampka sets too,
      // as fish's does once an earlier command has left it without isig.
      {"a script's background child, found with -isig", R"("$@" </dev/tty & sleep 1)", "exit 0",
       ISIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    if (!c.script.empty()) job.argv = inShell(c.script, lampka());
    job.readline = true;
    job.localFlagsOff = c.localFlagsOff;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (c.script.empty()) terminal.signalProgram(SIGSTOP);
    ASSERT_EQ(describe(terminal.wait()), c.status);
    if (c.script.empty()) {
      // In the background, it finds the line editor's settings, and stops for the terminal.
      terminal.continueInTheBackground();
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
      EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
      terminal.killStopped(SIGTERM);
      EXPECT_EQ(describe(terminal.wait()), killedBy(SIGTERM));
    } else {
      EXPECT_TRUE(waitFor([&terminal] { return terminal.jobGone(); }, 3000)) << "lampka waits on";
    }
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.readRest(), "");
  }
}

// Another process of the session takes the terminal while lampka waits, and its group
// is no orphan: lampka puts the settings back, writes nothing, and stops with its job.
// Given the terminal back, with a CONT, it prompts again.
TEST_P(JobControl, StopsWhenAnotherProcessTakesTheTerminal) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.takeTerminal();
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_EQ(terminal.readRest(), "");
  terminal.bringToForeground();
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
  expectWaitsForKey(terminal);
}

// A CONT, after a stop or alone, that finds the terminal still raw, but with another
// program's change on top (`stty echo` typed blind at dash, which leaves the settings
// as a stopped job left them; `stty ixon` or `min 0` from another terminal), is no line
// mode put back: lampka sets its own settings again, with no new prompt, and the key
// leaves the terminal as found, with that change.
TEST_P(JobControl, TakesNoRawSettingsAsFoundAfterACont) {
  const struct {
    const char* name;
    int stop;  // 0: none, a lone CONT
    void (*change)(termios&);
  } cases[] = {
      {"STOP at dash, stty echo, fg", SIGSTOP, [](termios& t) { t.c_lflag |= ECHO; }},
      {"stty ixon, CONT", 0, [](termios& t) { t.c_iflag |= IXON; }},
      {"stty echo, CONT", 0, [](termios& t) { t.c_lflag |= ECHO; }},
      {"stty min 0, CONT", 0, [](termios& t) { t.c_cc[VMIN] = 0; }},
      {"stty ixon, a supervisor's TSTP and CONT 5 ms apart", SIGTSTP,
       [](termios& t) { t.c_iflag |= IXON; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    job.keepsSettings = true;
    job.supervised = c.stop == SIGTSTP;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (c.stop == SIGSTOP) {
      terminal.signalProgram(SIGSTOP);
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGSTOP));
    }
    terminal.changeWhileItRuns(c.change);
    if (c.stop == SIGSTOP) {
      terminal.bringToForeground();
    } else {
      if (c.stop != 0) terminal.signalProgram(c.stop);
      pauseFor(5);
      terminal.signalProgram(SIGCONT);
    }
    EXPECT_EQ(terminal.readFor(1500), "") << "a new prompt";
    expectWaitsForKey(terminal);
  }
}

// The prompt that is due while the terminal's output is held (Ctrl-S) waits for room,
// and appears as soon as the output is let go, not at the next tick.
TEST_P(JobControl, PromptsAsSoonAsHeldOutputIsLetGo) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, SIGTSTP));
  EXPECT_EQ(terminal.readRest(), "\r\n");
  terminal.holdOutput(true);
  terminal.bringToForeground();
  pauseFor(1200);  // past a tick
  EXPECT_EQ(terminal.readRest(), "");
  terminal.holdOutput(false);
  EXPECT_EQ(terminal.readFor(300), kPrompt);
  expectWaitsForKey(terminal);
}

#ifdef LAMPKA_LINUX_CHECKS  // reads the state in /proc
// A supervisor's TSTP and CONT back to back: lampka acts on them in the order they
// came, so it is never left stopped by a TSTP whose CONT it has used up. (It may stop
// for a moment, where the CONT came once it had stopped.)
TEST_P(JobControl, IsNeverLeftStoppedByATstpThatACONTFollows) {
  Job job = lampkaJob();
  job.supervised = true;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  for (int i = 0; i < 300; ++i) {
    terminal.signalProgram(SIGTSTP);
    // From none to a tenth of a millisecond apart, as a supervisor's two calls fall:
    // among them, a CONT that comes once lampka has taken the TSTP, before it stops.
    const auto gap = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 100);
    while (std::chrono::steady_clock::now() < gap) {
    }
    terminal.signalProgram(SIGCONT);
    pauseFor(2);
    // Left stopped is for good: a second tells it, however busy the machine.
    waitFor([&terminal] { return !terminal.stopped(); }, 1000);
    ASSERT_FALSE(terminal.stopped()) << "left stopped by pair " << i;
  }
  while (const std::optional<Change> change = terminal.wait(500)) {
    ASSERT_EQ(describe(change), stoppedBy(SIGTSTP));
    terminal.keepWatching();
  }
  terminal.press({"x"});
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_TRUE(terminal.settingsRestored());
}
#endif

INSTANTIATE_TEST_SUITE_P(, JobControl, testing::ValuesIn(kBinaries), binaryName);

}  // namespace
