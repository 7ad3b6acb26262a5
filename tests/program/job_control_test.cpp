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
struct ChangedRow {
  const char* name;
  int stop;
  bool noIxon;
};
void PrintTo(const ChangedRow& row, std::ostream* out) { *out << row.name; }

const ChangedRow kChanged[] = {
    {"TSTP, stty intr ^K -ixon", SIGTSTP, true},
    {"STOP, stty intr ^K", SIGSTOP, false},
};

class ChangedWhileStopped : public RowAtTerminal<ChangedRow> {};

TEST_P(ChangedWhileStopped, AreTheSettingsItPutsBack) {
  const ChangedRow& c = row();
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

INSTANTIATE_TEST_SUITE_P(, ChangedWhileStopped, withEachBinary(kChanged),
                         rowAndBinaryName<ChangedRow>);

// A stop sent to the whole job stops a parent between the shell and lampka at once,
// as with `sh -c "lampka; ..."`, flock or make, and the shell takes the terminal
// then: lampka has put the settings back by that time, and prompts again at `fg`.
// lampka and the shell race after the stop, so a try that the shell won is played
// again; a lampka that puts them back any later loses every try. Under qemu-user the
// signal reaches lampka through the emulator's own handler first, and on a busy
// machine the shell won five tries running, so there the native builds judge the race.
struct JobStopRow {
  const char* name;
  int signal;
};
void PrintTo(const JobStopRow& row, std::ostream* out) { *out << row.name; }

const JobStopRow kJobStops[] = {{"TSTP", SIGTSTP}, {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU}};

class StopOfTheWholeJob : public RowAtTerminal<JobStopRow> {};

TEST_P(StopOfTheWholeJob, PutsTheTerminalBackBeforeAStoppedParentGivesItUp) {
  Job job;
  job.argv = inShell(R"("$@"; exit $?)", lampka());
  for (Tries tries(5);;) {
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, row().signal));
#ifndef LAMPKA_EMULATOR
    if (!terminal.settingsRestoredBeforeTheShellTookBack() && tries.again()) continue;
    EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
#endif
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

INSTANTIATE_TEST_SUITE_P(, StopOfTheWholeJob, withEachBinary(kJobStops),
                         rowAndBinaryName<JobStopRow>);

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
struct AfterTheKeyRow {
  // What comes after a stop: nothing follows a CONT.
  enum class Then : unsigned char { Nothing, Fg, LineAtTheShellThenBg, KillPercentOne };
  const char* name;
  int signal;
  Then then;
};
void PrintTo(const AfterTheKeyRow& row, std::ostream* out) { *out << row.name; }

const AfterTheKeyRow kAfterTheKey[] = {
    {"TSTP", SIGTSTP, AfterTheKeyRow::Then::Fg},
    {"STOP", SIGSTOP, AfterTheKeyRow::Then::Fg},
    {"CONT", SIGCONT, AfterTheKeyRow::Then::Nothing},
    {"TSTP, a line at the shell, then bg", SIGTSTP, AfterTheKeyRow::Then::LineAtTheShellThenBg},
    {"TSTP, then kill %1", SIGTSTP, AfterTheKeyRow::Then::KillPercentOne},
};

class AfterTheKey : public RowAtTerminal<AfterTheKeyRow> {};

TEST_P(AfterTheKey, NeitherPromptsNorWaitsAgain) {
  using Then = AfterTheKeyRow::Then;
  const AfterTheKeyRow& s = row();
  const bool stops = s.then != Then::Nothing;
  const std::string line = s.then == Then::LineAtTheShellThenBg ? "ls\r" : "";
  std::optional<AtTerminal> played;
  std::string change;
  for (Tries tries(10);;) {
    played.emplace(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*played));
    played->press({"x"});
    waitFor([&played] { return played->measureUnreadInput() == 0; }, 2000);
    played->signalProgram(s.signal);
    change = describe(played->wait());
    if (!stops || change != "exit 0" || !tries.again()) break;
  }
  AtTerminal& terminal = *played;
  if (stops) {
    ASSERT_EQ(change, stoppedBy(s.signal));
    switch (s.then) {
      case Then::KillPercentOne:
        terminal.killStopped(SIGTERM);
        EXPECT_EQ(describe(terminal.wait()), killedBy(SIGTERM));
        EXPECT_TRUE(terminal.settingsRestored());
        return;
      case Then::LineAtTheShellThenBg:
        terminal.press({line});
        terminal.continueInTheBackground();
        break;
      case Then::Fg:
      case Then::Nothing:
        terminal.bringToForeground();
        break;
    }
    change = describe(terminal.wait());
  }
  EXPECT_EQ(change, "exit 0");
  EXPECT_EQ(terminal.readRest().substr(0, 2), "\r\n");
  EXPECT_TRUE(terminal.settingsRestored());
  EXPECT_EQ(terminal.measureUnreadInput(), static_cast<int>(line.size()));
}

INSTANTIATE_TEST_SUITE_P(, AfterTheKey, withEachBinary(kAfterTheKey),
                         rowAndBinaryName<AfterTheKeyRow>);

// In an orphaned process group, as `script -c lampka` or a tmux window running lampka
// makes, and as the first process of a PID namespace, the kernel discards a TSTP:
// lampka, which has put the terminal back and ended the prompt's line, switches again
// at once, with no new prompt and no second line end, however often, and a key still
// ends it.
struct DiscardedRow {
  const char* name;
  bool inPidNamespace;  // else an orphaned group
  int times;
  bool thenPutBack = false;  // by another program: lampka switches again, and prompts
};
void PrintTo(const DiscardedRow& row, std::ostream* out) { *out << row.name; }

const DiscardedRow kDiscarded[] = {
    {"orphaned, one TSTP", false, 1},
    {"orphaned, five TSTP", false, 5},
    {"first process of a PID namespace", true, 2},
    {"orphaned, one TSTP, then the settings put back", false, 1, /*thenPutBack=*/true},
};

class DiscardedStop : public RowAtTerminal<DiscardedRow> {};

TEST_P(DiscardedStop, LeavesItRawWithNoNewPrompt) {
  const DiscardedRow& c = row();
  Job job = lampkaJob();
  if (c.inPidNamespace) {
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
    if (!pidNamespacesWork()) GTEST_SKIP() << "this machine makes no PID namespace";
    job.argv = inPidNamespace(job.argv);
#else
    GTEST_SKIP() << "Linux's; under an emulator, the emulator would be the first process";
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

INSTANTIATE_TEST_SUITE_P(, DiscardedStop, withEachBinary(kDiscarded),
                         rowAndBinaryName<DiscardedRow>);

// Like any job that needs the terminal, a background run stops before it changes
// anything, and pauses once it is brought to the foreground. It puts back the
// settings it finds there, not the ones the shell's line editor had meanwhile, and
// a key typed while it was stopped counts.
struct BackgroundRow {
  const char* name;
  std::string typedAhead;
  bool inAShell;  // a job of two processes: the whole job stops, not lampka alone
};
void PrintTo(const BackgroundRow& row, std::ostream* out) { *out << row.name; }

const BackgroundRow kBackground[] = {
    {"no key typed", "", false},
    {"a key typed while stopped", "x", false},
    {"run by a shell that waits for it", "", true},
};

class StartedInTheBackground : public RowAtTerminal<BackgroundRow> {};

TEST_P(StartedInTheBackground, StopsThenPausesInTheForeground) {
  const BackgroundRow& c = row();
  Job job = lampkaJob();
  if (c.inAShell) job.argv = inShell(R"("$@"; :)", lampka());
  startInTheBackground(job);
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectStopsForTheTerminal(terminal));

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

INSTANTIATE_TEST_SUITE_P(, StartedInTheBackground, withEachBinary(kBackground),
                         rowAndBinaryName<BackgroundRow>);

// Stopped, then continued in the background, it stops again before it touches the
// terminal, and a TERM then ends it with the terminal as the shell has it. So does a
// TERM to a job that STOP stopped, which finds the shell's settings back: lampka,
// in the background, writes nothing.
struct EndedStoppedRow {
  const char* name;
  int stop;
  bool continuedInTheBackground;
};
void PrintTo(const EndedStoppedRow& row, std::ostream* out) { *out << row.name; }

const EndedStoppedRow kEndedStopped[] = {
    {"TSTP, then bg", SIGTSTP, true},
    {"STOP", SIGSTOP, false},
};

class EndedInTheBackground : public RowAtTerminal<EndedStoppedRow> {};

TEST_P(EndedInTheBackground, LeavesTheShellsTerminal) {
  const EndedStoppedRow& c = row();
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

INSTANTIATE_TEST_SUITE_P(, EndedInTheBackground, withEachBinary(kEndedStopped),
                         rowAndBinaryName<EndedStoppedRow>);

// A script that ends while lampka waits leaves it in the background, in a group that
// nothing can bring back; dash, unlike bash, does not reset the terminal then. Within
// about a second lampka puts the settings back, writes nothing, and ends.
struct ScriptEndsRow {
  const char* name;
  std::string script;
  bool termToTheScript;
  std::string status;
};
void PrintTo(const ScriptEndsRow& row, std::ostream* out) { *out << row.name; }

const ScriptEndsRow kScriptEnds[] = {
    {"timeout --foreground ends the script",
     R"(exec /usr/bin/timeout --foreground 1 /bin/sh -c '"$@"; echo after' sh "$@")", false,
     "exit 124"},
    {"a script's background child", R"("$@" </dev/tty & sleep 1)", false, "exit 0"},
    {"the script ended by TERM", R"("$@"; echo done)", true, killedBy(SIGTERM)},
};

class JobEndsWithoutIt : public RowAtTerminal<ScriptEndsRow> {};

TEST_P(JobEndsWithoutIt, PutsTheTerminalBackAndEnds) {
  const ScriptEndsRow& c = row();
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

INSTANTIATE_TEST_SUITE_P(, JobEndsWithoutIt, withEachBinary(kScriptEnds),
                         rowAndBinaryName<ScriptEndsRow>);

// Once its job has lost the foreground, lampka writes settings only while its own
// change to them is still there. A shell whose line editor has the terminal meanwhile,
// as bash's readline, zsh's, fish's and busybox's do, keeps its settings: lampka neither
// turns its echo and line editing back on, nor stays to write anything.
struct LineEditorRow {
  enum class Losing : unsigned char { ScriptEnds, StopThenBg };  // how it loses the foreground
  const char* name;
  Losing losing;
  std::string script;  // with Losing::ScriptEnds, what runs lampka
  std::string status;
  tcflag_t localFlagsOff = 0;
};
void PrintTo(const LineEditorRow& row, std::ostream* out) { *out << row.name; }

const LineEditorRow kLineEditor[] = {
    {"timeout --foreground ends the script", LineEditorRow::Losing::ScriptEnds,
     R"(exec /usr/bin/timeout --foreground 1 /bin/sh -c '"$@"; true' sh "$@")", "exit 124"},
    {"a script's background child", LineEditorRow::Losing::ScriptEnds,
     R"("$@" </dev/tty & sleep 1)", "exit 0"},
    {"STOP from outside, then bg", LineEditorRow::Losing::StopThenBg, "", stoppedBy(SIGSTOP)},
    // The editor differs from the found settings only in bits that lampka sets too,
    // as fish's does once an earlier command has left it without isig.
    {"a script's background child, found with -isig", LineEditorRow::Losing::ScriptEnds,
     R"("$@" </dev/tty & sleep 1)", "exit 0", ISIG},
};

class LineEditor : public RowAtTerminal<LineEditorRow> {};

TEST_P(LineEditor, KeepsItsSettingsOnceLampkaHasLostTheForeground) {
  const LineEditorRow& c = row();
  const bool stopped = c.losing == LineEditorRow::Losing::StopThenBg;
  Job job = lampkaJob();
  if (!stopped) job.argv = inShell(c.script, lampka());
  job.readline = true;
  job.localFlagsOff = c.localFlagsOff;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  if (stopped) terminal.signalProgram(SIGSTOP);
  ASSERT_EQ(describe(terminal.wait()), c.status);
  if (stopped) {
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

INSTANTIATE_TEST_SUITE_P(, LineEditor, withEachBinary(kLineEditor),
                         rowAndBinaryName<LineEditorRow>);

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
struct RawContRow {
  enum class Before : unsigned char { StopAndFg, LoneCont, SupervisorsPair };  // the CONT's
  const char* name;
  Before before;
  void (*change)(termios&);
};
void PrintTo(const RawContRow& row, std::ostream* out) { *out << row.name; }

const RawContRow kRawConts[] = {
    {"STOP at dash, stty echo, fg", RawContRow::Before::StopAndFg,
     [](termios& t) { t.c_lflag |= ECHO; }},
    {"stty ixon, CONT", RawContRow::Before::LoneCont, [](termios& t) { t.c_iflag |= IXON; }},
    {"stty echo, CONT", RawContRow::Before::LoneCont, [](termios& t) { t.c_lflag |= ECHO; }},
    {"stty min 0, CONT", RawContRow::Before::LoneCont, [](termios& t) { t.c_cc[VMIN] = 0; }},
    {"stty ixon, a supervisor's TSTP and CONT 5 ms apart", RawContRow::Before::SupervisorsPair,
     [](termios& t) { t.c_iflag |= IXON; }},
};

class RawAfterACont : public RowAtTerminal<RawContRow> {};

TEST_P(RawAfterACont, IsNotTakenAsFound) {
  const RawContRow& c = row();
  Job job = lampkaJob();
  job.keepsSettings = true;
  job.supervised = c.before == RawContRow::Before::SupervisorsPair;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  if (c.before == RawContRow::Before::StopAndFg) {
    terminal.signalProgram(SIGSTOP);
    ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGSTOP));
  }
  terminal.changeWhileItRuns(c.change);
  switch (c.before) {
    case RawContRow::Before::StopAndFg:
      terminal.bringToForeground();
      break;
    case RawContRow::Before::SupervisorsPair:
      terminal.signalProgram(SIGTSTP);
      pauseFor(5);
      terminal.signalProgram(SIGCONT);
      break;
    case RawContRow::Before::LoneCont:
      pauseFor(5);
      terminal.signalProgram(SIGCONT);
      break;
  }
  EXPECT_EQ(terminal.readFor(1500), "") << "a new prompt";
  expectWaitsForKey(terminal);
}

INSTANTIATE_TEST_SUITE_P(, RawAfterACont, withEachBinary(kRawConts), rowAndBinaryName<RawContRow>);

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
