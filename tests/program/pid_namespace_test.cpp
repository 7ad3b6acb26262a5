// lampka as the first process of a PID namespace, which sees neither its own group
// nor the terminal's.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX

#include <optional>
#include <string>

#include "support/program.hpp"

namespace {

// Native builds only: under an emulator, the emulator is the namespace's first process.
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
class PidNamespace : public ProgramAtTerminal {};

// There a signal left at its default ends nothing, so lampka, once it has put the
// terminal back, ends with the status a shell gives a program that signal ended.
struct NamespaceEndRow {
  const char* name;
  int signal;
  std::string status;
};
void PrintTo(const NamespaceEndRow& row, std::ostream* out) { *out << row.name; }

const NamespaceEndRow kNamespaceEnds[] = {
    {"TERM", SIGTERM, "exit 143"}, {"HUP", SIGHUP, "exit 129"}, {"INT", SIGINT, "exit 130"}};

class FirstOfAPidNamespace : public RowAtTerminal<NamespaceEndRow> {};

TEST_P(FirstOfAPidNamespace, EndsAsItsSignalWould) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  Job job = lampkaJob();
  job.argv = inPidNamespace(job.argv);
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  ASSERT_TRUE(terminal.signalChild(row().signal));
  expectEnded(terminal, row().status);
}

INSTANTIATE_TEST_SUITE_P(, FirstOfAPidNamespace, withEachBinary(kNamespaceEnds),
                         rowAndBinaryName<NamespaceEndRow>);

// A PID namespace stopped at the prompt, as Ctrl-Z at bash stops `unshare --pid
// --fork lampka`: lampka, which cannot be stopped there, has put the settings back,
// also for a shell that keeps what it finds, as dash does, and finds that the kernel
// refuses it the terminal. It writes nothing until it is continued, then prompts
// again, in the foreground. A line typed at the shell meanwhile, at once or later,
// is the key.
struct NamespaceStopRow {
  const char* name;
  bool toTheJob;  // else to unshare alone
  std::string typed;
  bool typedAtOnce = false;  // rather than after lampka's next look
  bool atDash = false;       // a shell that keeps the settings it finds at a stop
};
void PrintTo(const NamespaceStopRow& row, std::ostream* out) { *out << row.name; }

const NamespaceStopRow kNamespaceStops[] = {
    {"TSTP to unshare", /*toTheJob=*/false, ""},
    {"TSTP to the job", /*toTheJob=*/true, ""},
    {"TSTP to the job, at dash", /*toTheJob=*/true, "", /*typedAtOnce=*/false, /*atDash=*/true},
    {"TSTP to unshare, a line typed at the shell", /*toTheJob=*/false, "ls\r"},
    {"TSTP to unshare, a line typed at once", /*toTheJob=*/false, "ls\r", /*typedAtOnce=*/true},
};

class StoppedPidNamespace : public RowAtTerminal<NamespaceStopRow> {};

TEST_P(StoppedPidNamespace, HasLampkaWaitUntilContinued) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  const NamespaceStopRow& c = row();
  Job job = lampkaJob();
  job.argv = inPidNamespace(job.argv);
  job.keepsSettings = c.atDash;
  // Sent to the whole job, the stop stops unshare at once, and lampka races the
  // shell for the terminal: a try that the shell won is played again, and a lampka
  // that puts the settings back any later loses every try.
  std::optional<AtTerminal> played;
  for (Tries tries(5);;) {
    played.emplace(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(*played));
    if (c.toTheJob) {
      played->signalJob(SIGTSTP);
    } else {
      played->signalProgram(SIGTSTP);
    }
    ASSERT_EQ(describe(played->wait()), stoppedBy(SIGTSTP));
    if (!c.toTheJob || played->settingsRestoredBeforeTheShellTookBack() || !tries.again()) {
      break;
    }
  }
  AtTerminal& terminal = *played;
  if (!c.typedAtOnce) pauseFor(1500);  // lampka's next look at the terminal
  if (!c.typed.empty()) {
    terminal.press({c.typed});
    EXPECT_EQ(terminal.readRest(), "ls\r\n");  // echoed at the shell's line
  } else {
    EXPECT_EQ(terminal.readRest(), "");
  }
  EXPECT_TRUE(terminal.settingsRestored()) << "at the shell's prompt";
  terminal.bringToForeground();
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
  if (c.typed.empty()) {
    expectWaitsForKey(terminal);
  } else {
    EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
    expectEnded(terminal, "exit 0", "");
    EXPECT_EQ(terminal.measureUnreadInput(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, StoppedPidNamespace, withEachBinary(kNamespaceStops),
                         rowAndBinaryName<NamespaceStopRow>);

// In the background in a PID namespace, lampka sees neither its own process group nor
// the terminal's, so it cannot tell where it is: it leaves it to the kernel, which
// stops the job that would change the settings, and leaves the pause out, untouched.
TEST_P(PidNamespace, LeavesTheTerminalAloneInTheBackgroundOfAPidNamespace) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  Job job = lampkaJob();
  job.argv = inPidNamespace(job.argv);
  startInTheBackground(job);
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectStopsForTheTerminal(terminal));
  terminal.bringToForeground();
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_TRUE(terminal.settingsRestored());
}
INSTANTIATE_TEST_SUITE_P(, PidNamespace, testing::ValuesIn(kBinaries), binaryName);
#endif

}  // namespace
