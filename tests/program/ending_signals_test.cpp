// Signals that end lampka while it waits: the terminal put back first, then the
// status that signal gives.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/program.hpp"

namespace {

class EndingSignals : public ProgramAtTerminal {};

// Signals lampka was started with ignored stay ignored, and those its parent blocked
// stay pending for the parent, even when something else (here a CONT) wakes the wait
// after them. Ctrl-C is a key anyway.
struct LeftAloneRow {
  const char* name;
  std::vector<int> ignored, blocked;  // and sent while it waits
  std::string key;
};
void PrintTo(const LeftAloneRow& row, std::ostream* out) { *out << row.name; }

const LeftAloneRow kLeftAlone[] = {
    {"INT ignored, then Ctrl-C", {SIGINT}, {}, "\x03"},
    {"HUP and TERM ignored", {SIGHUP, SIGTERM}, {}, "x"},
    {"TERM blocked", {}, {SIGTERM}, "x"},
};

class SignalsLeftAlone : public RowAtTerminal<LeftAloneRow> {};

TEST_P(SignalsLeftAlone, StayIgnoredOrBlockedAsLampkaWasStarted) {
  const LeftAloneRow& c = row();
  Job job = lampkaJob();
  job.ignored = c.ignored;
  job.blocked = c.blocked;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  for (const std::vector<int>& sent : {c.ignored, c.blocked}) {
    for (int signal : sent) terminal.signalJob(signal);
  }
  pauseFor(50);
  terminal.signalProgram(SIGCONT);
  expectWaitsForKey(terminal, "exit 0", {c.key});
}

INSTANTIATE_TEST_SUITE_P(, SignalsLeftAlone, withEachBinary(kLeftAlone),
                         rowAndBinaryName<LeftAloneRow>);

// However it is ended from outside while it waits, it puts the terminal back and ends
// its line first, then ends of that signal, so that its caller sees how it ended.
struct EndRow {
  enum class Sent : unsigned char { ToProgram, ToJob, Nothing };  // Nothing: timeout's own
  const char* name;
  std::vector<std::string> through;  // the command lampka runs under
  Sent sent;
  int signal;
  std::string status;
  bool afterTheKey = false;   // as it throws away the rest of a paste
  bool waitForTimer = false;  // the program's, before the signal is sent
};
void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

const EndRow kEnds[] = {
    // timeout ends its command as it would at the time limit.
    {"timeout",
     {"/usr/bin/timeout", "60"},
     EndRow::Sent::ToProgram,
     SIGALRM,
     "exit 124",
     /*afterTheKey=*/false,
     /*waitForTimer=*/true},
#ifdef SLOW_FORK_SO
    // The same, with timeout held off the CPU after its fork: it must be ready first.
    {"timeout, held off after its fork",
     {"/usr/bin/env", "LD_PRELOAD=" SLOW_FORK_SO, "/usr/bin/timeout", "60"},
     EndRow::Sent::ToProgram,
     SIGALRM,
     "exit 124",
     /*afterTheKey=*/false,
     /*waitForTimer=*/true},
#endif
    {"timeout --foreground",
     {"/usr/bin/timeout", "--foreground", "2"},
     EndRow::Sent::Nothing,
     0,
     "exit 124"},
    {"TERM", {}, EndRow::Sent::ToJob, SIGTERM, killedBy(SIGTERM)},
    {"HUP", {}, EndRow::Sent::ToJob, SIGHUP, killedBy(SIGHUP)},
    {"INT", {}, EndRow::Sent::ToJob, SIGINT, killedBy(SIGINT)},
    {"QUIT", {}, EndRow::Sent::ToJob, SIGQUIT, killedBy(SIGQUIT)},
    {"TERM after the key",
     {},
     EndRow::Sent::ToJob,
     SIGTERM,
     killedBy(SIGTERM),
     /*afterTheKey=*/true},
};

class EndedFromOutside : public RowAtTerminal<EndRow> {};

TEST_P(EndedFromOutside, PutsTheTerminalBackFirst) {
  const EndRow& end = row();
  Job job;
  job.argv = through(end.through, lampka());
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  if (end.afterTheKey) {
    terminal.press({kPaste});
    waitFor([&terminal] { return terminal.measureUnreadInput() == 0; }, 2000);
    terminal.press({"x"});  // it takes a tenth of a second more
  }
#ifdef LAMPKA_LINUX_CHECKS
  // timeout takes an ALRM as its limit only once it has stored lampka's pid, and it
  // arms its timer right after that.
  if (end.waitForTimer) {
    ASSERT_TRUE(waitFor([&terminal] { return terminal.hasTimer(); }, 5000));
  }
#endif
  switch (end.sent) {
    case EndRow::Sent::ToProgram:
      terminal.signalProgram(end.signal);
      break;
    case EndRow::Sent::ToJob:
      terminal.signalJob(end.signal);
      break;
    case EndRow::Sent::Nothing:
      break;
  }
  expectEnded(terminal, end.status);
}

INSTANTIATE_TEST_SUITE_P(, EndedFromOutside, withEachBinary(kEnds), rowAndBinaryName<EndRow>);

#ifndef LAMPKA_EMULATOR
// qemu-user hands over signals that wait for it in an order of its own, and may
// not pass real-time ones on.

// Ending signals that came while it was stopped are handed over as it goes on, the
// lowest number first: the first of them decides. However many real-time signals
// wait meanwhile, more than its queue holds, the first ends it.
struct WhileStoppedRow {
  const char* name;
  std::vector<int> sent;
  int endsWith;
};
void PrintTo(const WhileStoppedRow& row, std::ostream* out) { *out << row.name; }

const WhileStoppedRow kWhileStopped[] = {
    {"HUP and TERM", {SIGHUP, SIGTERM}, SIGHUP},
    {"TERM and HUP", {SIGTERM, SIGHUP}, SIGHUP},
#ifdef SIGRTMIN  // macOS has no real-time signals
    {"200 of RTMIN", std::vector<int>(200, SIGRTMIN), SIGRTMIN},
#endif
};

class EndedWhileStopped : public RowAtTerminal<WhileStoppedRow> {};

TEST_P(EndedWhileStopped, EndsAsTheFirstThatCameSays) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, SIGTSTP));
  for (int signal : row().sent) terminal.signalProgram(signal);
  terminal.bringToForeground();
  EXPECT_EQ(describe(terminal.wait()), killedBy(row().endsWith));
  EXPECT_TRUE(terminal.settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(, EndedWhileStopped, withEachBinary(kWhileStopped),
                         rowAndBinaryName<WhileStoppedRow>);
#endif

// The first ending signal decides: what comes after it, a second ending signal or a
// stop, changes neither how lampka ends nor whether it stops first. Two sent at once
// reach it together, and the kernel hands over the lower number first, so each pair
// here comes in that order.
struct PairRow {
  const char* name;
  int first, then;
};
void PrintTo(const PairRow& row, std::ostream* out) { *out << row.name; }

const PairRow kPairs[] = {
    {"TERM then TSTP", SIGTERM, SIGTSTP}, {"TERM then STOP", SIGTERM, SIGSTOP},
    {"HUP then TERM", SIGHUP, SIGTERM},   {"INT then QUIT", SIGINT, SIGQUIT},
    {"TERM then TTIN", SIGTERM, SIGTTIN}, {"HUP then TSTP", SIGHUP, SIGTSTP},
};

class TwoSignals : public RowAtTerminal<PairRow> {};

TEST_P(TwoSignals, EndAsTheFirstEndingSignalSays) {
  const PairRow& p = row();
#ifdef LAMPKA_EMULATOR
  // qemu-user hands two signals that reach it together to the program in an
  // order of its own: only a stop after the ending signal is told apart there.
  if (p.then != SIGTSTP && p.then != SIGTTIN && p.then != SIGSTOP) {
    GTEST_SKIP() << "the emulator hands over two signals in an order of its own";
  }
#endif
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalProgram(p.first);
  terminal.signalProgram(p.then);
  if (p.then == SIGSTOP) {
    // Uncaught, STOP stops it at once, if it comes before lampka has ended: once
    // continued, it still ends as the first one says.
    if (describe(terminal.wait()) == stoppedBy(SIGSTOP)) terminal.bringToForeground();
    EXPECT_EQ(describe(terminal.wait()), killedBy(p.first));
    EXPECT_TRUE(terminal.settingsRestored());
    return;
  }
  expectEnded(terminal, killedBy(p.first));
}

INSTANTIATE_TEST_SUITE_P(, TwoSignals, withEachBinary(kPairs), rowAndBinaryName<PairRow>);

// Every signal whose default action ends a process, as this system has them: all but
// those whose default is to stop, continue or be ignored, KILL, which cannot be
// caught, and the real-time signals that the C library keeps for itself.
std::vector<int> signalsThatEndAProcess() {
  std::vector<int> signals;
  for (int s = 1; s < NSIG; ++s) signals.push_back(s);
#ifdef SIGRTMIN
  // Beyond NSIG on FreeBSD; the C library's own, below SIGRTMIN, on Linux.
  signals.erase(std::remove_if(signals.begin(), signals.end(), [](int s) { return s >= 32; }),
                signals.end());
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
  std::vector<int> ignoredOrStops = {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU,
                                     SIGCONT, SIGCHLD, SIGURG,  SIGWINCH};
#ifdef SIGINFO
  ignoredOrStops.push_back(SIGINFO);  // the BSDs'
#endif
#if defined(SIGPWR) && !defined(__linux__)
  ignoredOrStops.push_back(SIGPWR);  // NetBSD and illumos ignore it
#endif
#ifdef LAMPKA_EMULATOR
  // qemu-user loses ILL, BUS, FPE and SEGV sent from outside while the program has
  // them blocked, as lampka has but while it waits, or crashes on them.
  ignoredOrStops.insert(ignoredOrStops.end(), {SIGILL, SIGBUS, SIGFPE, SIGSEGV});
#endif
  for (int s : ignoredOrStops)
    signals.erase(std::remove(signals.begin(), signals.end(), s), signals.end());
  return signals;
}

class EndedBySignal : public testing::TestWithParam<std::tuple<Binary, int>>, protected WithBinary {
 protected:
  const Binary& binary() const override { return std::get<0>(GetParam()); }
  int signal() const { return std::get<1>(GetParam()); }
};

TEST_P(EndedBySignal, PutsTheTerminalBackAndEndsOfIt) {
#ifdef LAMPKA_EMULATOR
  // qemu-user keeps some real-time signals for itself, as many as its version takes.
  if (!signalReaches(command(SIGNAL_ECHO_EXE, {}), signal())) {
    GTEST_SKIP() << "the emulator does not pass it on";
  }
#endif
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalProgram(signal());
  expectEnded(terminal, killedBy(signal()));
}

INSTANTIATE_TEST_SUITE_P(, EndedBySignal,
                         testing::Combine(testing::ValuesIn(kBinaries),
                                          testing::ValuesIn(signalsThatEndAProcess())),
                         [](const testing::TestParamInfo<std::tuple<Binary, int>>& info) {
                           return signalName(std::get<1>(info.param)) + "_" +
                                  std::get<0>(info.param).name;
                         });

// KILL cannot be caught: lampka ends at once, and nothing of it reads on.
TEST_P(EndingSignals, LeavesNothingReadingTheTerminalWhenKilled) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalProgram(SIGKILL);
  EXPECT_EQ(describe(terminal.wait()), killedBy(SIGKILL));
  terminal.press({"ls\r"});
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_EQ(terminal.measureUnreadInput(), 3);
}

// With the terminal's output held (Ctrl-S, or tcflow), a TERM ends lampka at once:
// nothing waits to write the line end, which is dropped.
TEST_P(EndingSignals, EndsOfTermWhileTheTerminalsOutputIsHeld) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.holdOutput(true);
  terminal.signalProgram(SIGTERM);
  EXPECT_EQ(describe(terminal.wait(2000)), killedBy(SIGTERM));
  EXPECT_TRUE(terminal.settingsRestored());
  terminal.holdOutput(false);
  EXPECT_EQ(terminal.readRest(), "");
}

// Before the pause, lampka handles no signal: TERM ends it at once.
TEST_P(EndingSignals, EndsOfTermDuringTheTranscript) {
  Job job = lampkaJob();
  job.foreground = false;
  job.tostop = true;  // so that its first write stops it
  AtTerminal terminal(job);
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  terminal.killStopped(SIGTERM);
  EXPECT_EQ(describe(terminal.wait()), killedBy(SIGTERM));
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_TRUE(terminal.settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(, EndingSignals, testing::ValuesIn(kBinaries), binaryName);

}  // namespace
