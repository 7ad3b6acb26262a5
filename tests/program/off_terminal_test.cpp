// Run off a terminal, or where it should not pause, lampka writes the transcript and
// ends at once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

class WithoutAPause : public ProgramAtTerminal {};

// Run off a terminal, whatever its arguments, input and output, it writes the
// transcript or says why it could not, and never waits.
TEST(Program, RunsToTheEndOffATerminal) {
  const std::string& all = transcript();
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    Input input;
    Output output;
    std::string out, err, ended;
  };
  std::vector<Case> cases = {
      {"no arguments", lampka(), Input::DevNull, Output::Captured, all, "", "exit 0"},
      {"--help", lampka({"--help"}), Input::DevNull, Output::Captured, all, "", "exit 0"},
      {"options", lampka({"-v", "--version", "/?"}), Input::DevNull, Output::Captured, all, "",
       "exit 0"},
      {"an empty word", lampka({""}), Input::DevNull, Output::Captured, all, "", "exit 0"},
      {"PAUSE", lampka({"PAUSE"}), Input::DevNull, Output::Captured, all, "", "exit 0"},
      {"shell syntax", lampka({"; echo injected", "$(echo injected)", "`echo injected`"}),
       Input::DevNull, Output::Captured, all, "", "exit 0"},
      {"Polish letters", lampka({"zolty", "\xc5\xbc\xc3\xb3\xc5\x82ty"}), Input::DevNull,
       Output::Captured, all, "", "exit 0"},
      {"a long word", lampka({std::string(100000, 'x')}), Input::DevNull, Output::Captured, all, "",
       "exit 0"},
      {"input closed", lampka(), Input::Closed, Output::Captured, all, "", "exit 0"},
      {"input a pipe", lampka(), Input::PipeWithData, Output::Captured, all, "", "exit 0"},
      {"output /dev/full", lampka(), Input::DevNull, Output::DevFull, "", kWriteError, "exit 1"},
      {"output closed", lampka(), Input::DevNull, Output::Closed, "", kWriteError, "exit 1"},
      // The pipe's reader is gone before lampka writes a byte.
      {"output's reader gone", lampka(), Input::DevNull, Output::ReaderGone, "", "",
       killedBy(SIGPIPE)},
      {"output's reader gone, SIGPIPE ignored", afterShell("trap '' PIPE", lampka()),
       Input::DevNull, Output::ReaderGone, "", kWriteError, "exit 1"},
  };
#ifdef VALGRIND_EXE
  const std::vector<std::string> memcheck = {VALGRIND_EXE,
                                             "--quiet",
                                             "--error-exitcode=99",
                                             "--leak-check=full",
                                             "--show-leak-kinds=all",
                                             "--errors-for-leak-kinds=all",
                                             LAMPKA_EXE};
  cases.push_back(
      {"under memcheck", memcheck, Input::DevNull, Output::Captured, all, "", "exit 0"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = run(c.argv, c.input, c.output);
    EXPECT_EQ(finished.out, c.out);
    EXPECT_EQ(finished.err, c.err);
    EXPECT_EQ(finished.ended, c.ended);
  }
}

TEST(Program, LeavesInputThatIsNoTerminalUnread) {
  EXPECT_EQ(run(lampka(), Input::PipeWithData).leftInPipe, "some keys\nand lines\n");
}

// Headers and the battery and diode lines end with a flush; the lamp's own lines do not.
TEST(Program, FlushesAfterHeadersAndTheBatteryAndDiodeLines) {
  std::vector<std::string> expected(1);
  std::istringstream lines(transcript());
  for (std::string line; std::getline(lines, line);) {
    expected.back() += line + "\n";
    if (line[0] == '#' || line.rfind("Bateria: ", 0) == 0 || line.rfind("Dioda: ", 0) == 0) {
      expected.emplace_back();
    }
  }
  expected.pop_back();
  ASSERT_EQ(expected.size(), 6u + 5u * 2u);  // six headers, five reports

  const Finished finished = run(lampka(), Input::DevNull, Output::Packets);
  EXPECT_EQ(finished.writes, expected);
  EXPECT_EQ(finished.ended, "exit 0");
}

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// Native builds only: an emulated test cannot trace, and the emulator starts threads
// of its own.
TEST(Program, StartsNoProcessOffATerminal) {
  ASSERT_GT(processesStartedBy({"/bin/sh", "-c", "/bin/true; exit"}), 0) << "the count sees none";
  // A sanitized lampka's LeakSanitizer would start a tracer at exit, which cannot run
  // while lampka is traced: leak checking is off for this one run.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  EXPECT_EQ(processesStartedBy(through({"/usr/bin/env", "ASAN_OPTIONS=" + options}, lampka())), 0);
}
#endif

// Where no key can be asked for, or asking would get in another program's way, it
// ends at once, and leaves the terminal as it found it: with no controlling terminal;
// with standard input no terminal; with standard output read by another program,
// such as a pager, that may share the terminal; in the background where it cannot be
// stopped; and where the terminal's settings cannot be changed.
TEST_P(WithoutAPause, DoesNotPauseWhereItCannotOrShouldNot) {
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pipeIn[2];
  ASSERT_EQ(pipe(pipeIn), 0);
  struct Case {
    const char* name;
    Job job;
    bool shown;        // the transcript on the terminal
    std::string echo;  // of what was typed ahead, before it
  };
  std::vector<Case> cases(7, {"", lampkaJob(), true, ""});
  cases[0].name = "no controlling terminal";
  cases[0].job.controllingTerminal = false;
  cases[1].name = "input /dev/null";
  cases[1].job.input = devNull;
  cases[2].name = "input a pipe";
  cases[2].job.input = pipeIn[0];
  cases[3].name = "output a pipe";
  cases[3].job.output = Job::Out::Pipe;
  cases[3].shown = false;
  cases[4].name = "output a socket";
  cases[4].job.output = Job::Out::Socket;
  cases[4].shown = false;
  cases[5].name = "in the background, TTOU ignored";
  cases[5].job.ignored = {SIGTTOU};
  cases[6].name = "in the background, TTOU blocked";
  cases[6].job.blocked = {SIGTTOU};
  for (Case* c : {&cases[5], &cases[6]}) {
    c->job.foreground = false;
    c->job.lineEditor = true;
  }
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
  // Native builds only: qemu-user refuses the seccomp filter that makes tcsetattr fail.
  cases.push_back({"settings that cannot be changed", lampkaJob(), true, ""});
  cases.back().job.argv = through({FAIL_TCSETATTR_EXE}, lampka());
  // Without a key taken, nothing typed ahead is thrown away.
  cases.push_back(cases.back());
  cases.back().name = "settings that cannot be changed, a key and Enter typed ahead";
  cases.back().job.typedAhead = "x\r";
  cases.back().echo = "x\r\n";
  // Where it cannot see the foreground, the kernel cannot tell either with TTOU ignored.
  if (pidNamespacesWork()) {
    cases.push_back({"in the background of a PID namespace, TTOU ignored", lampkaJob(), true, ""});
    cases.back().job.argv = inPidNamespace(lampka());
    cases.back().job.ignored = {SIGTTOU};
    cases.back().job.foreground = false;
    cases.back().job.lineEditor = true;
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtTerminal terminal(c.job);
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
    EXPECT_EQ(terminal.readRest(), c.echo + (c.shown ? onTerminal(transcript()) : ""));
    EXPECT_EQ(terminal.output(), c.shown ? "" : transcript());
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.measureUnreadInput(), static_cast<int>(c.job.typedAhead.size()));
  }
  close(pipeIn[0]);
  close(pipeIn[1]);
  close(devNull);
}

INSTANTIATE_TEST_SUITE_P(, WithoutAPause, testing::ValuesIn(kBinaries), binaryName);

}  // namespace
