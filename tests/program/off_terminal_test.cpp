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

// Run off a terminal, whatever its arguments, input and output, it writes the
// transcript or says why it could not, and never waits.
struct OffTerminalRow {
  enum class Under : unsigned char { Nothing, ShellIgnoringSigpipe, Memcheck };
  const char* name;
  std::vector<std::string> args;
  Input input;
  Output output;
  bool writesTheTranscript;
  std::string err;
  std::string ended;
  Under under = Under::Nothing;
};
void PrintTo(const OffTerminalRow& row, std::ostream* out) { *out << row.name; }

const OffTerminalRow kOffTerminal[] = {
    {"no arguments", {}, Input::DevNull, Output::Captured, true, "", "exit 0"},
    {"--help", {"--help"}, Input::DevNull, Output::Captured, true, "", "exit 0"},
    {"options", {"-v", "--version", "/?"}, Input::DevNull, Output::Captured, true, "", "exit 0"},
    {"an empty word", {""}, Input::DevNull, Output::Captured, true, "", "exit 0"},
    {"PAUSE", {"PAUSE"}, Input::DevNull, Output::Captured, true, "", "exit 0"},
    {"shell syntax",
     {"; echo injected", "$(echo injected)", "`echo injected`"},
     Input::DevNull,
     Output::Captured,
     true,
     "",
     "exit 0"},
    {"Polish letters",
     {"zolty", "\xc5\xbc\xc3\xb3\xc5\x82ty"},
     Input::DevNull,
     Output::Captured,
     true,
     "",
     "exit 0"},
    {"a long word",
     {std::string(100000, 'x')},
     Input::DevNull,
     Output::Captured,
     true,
     "",
     "exit 0"},
    {"input closed", {}, Input::Closed, Output::Captured, true, "", "exit 0"},
    {"input a pipe", {}, Input::PipeWithData, Output::Captured, true, "", "exit 0"},
    {"output /dev/full", {}, Input::DevNull, Output::DevFull, false, kWriteError, "exit 1"},
    {"output closed", {}, Input::DevNull, Output::Closed, false, kWriteError, "exit 1"},
    // The pipe's reader is gone before lampka writes a byte.
    {"output's reader gone", {}, Input::DevNull, Output::ReaderGone, false, "", killedBy(SIGPIPE)},
    {"output's reader gone, SIGPIPE ignored",
     {},
     Input::DevNull,
     Output::ReaderGone,
     false,
     kWriteError,
     "exit 1",
     OffTerminalRow::Under::ShellIgnoringSigpipe},
#ifdef VALGRIND_EXE
    {"under memcheck",
     {},
     Input::DevNull,
     Output::Captured,
     true,
     "",
     "exit 0",
     OffTerminalRow::Under::Memcheck},
#endif
};

class OffATerminal : public testing::TestWithParam<OffTerminalRow> {};

TEST_P(OffATerminal, RunsToTheEnd) {
  const OffTerminalRow& c = GetParam();
  std::vector<std::string> argv = lampka(c.args);
  if (c.under == OffTerminalRow::Under::ShellIgnoringSigpipe) {
    argv = afterShell("trap '' PIPE", argv);
  }
#ifdef VALGRIND_EXE
  if (c.under == OffTerminalRow::Under::Memcheck) {
    argv = {VALGRIND_EXE,
            "--quiet",
            "--error-exitcode=99",
            "--leak-check=full",
            "--show-leak-kinds=all",
            "--errors-for-leak-kinds=all",
            LAMPKA_EXE};
  }
#endif
  const Finished finished = run(argv, c.input, c.output);
  EXPECT_EQ(finished.out, c.writesTheTranscript ? transcript() : "");
  EXPECT_EQ(finished.err, c.err);
  EXPECT_EQ(finished.ended, c.ended);
}

INSTANTIATE_TEST_SUITE_P(, OffATerminal, testing::ValuesIn(kOffTerminal), rowName<OffTerminalRow>);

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
struct NoPauseRow {
  enum class In : unsigned char { Terminal, DevNull, Pipe };
  enum class Needs : unsigned char { Nothing, PidNamespaces };
  const char* name;
  void (*setUp)(Job& job);  // on top of the job that runs lampka at the terminal
  In in = In::Terminal;
  bool shown = true;      // the transcript on the terminal, else on the job's output
  std::string echo = "";  // of what was typed ahead, before it
  Needs needs = Needs::Nothing;
};
void PrintTo(const NoPauseRow& row, std::ostream* out) { *out << row.name; }

const NoPauseRow kNoPause[] = {
    {"no controlling terminal", [](Job& job) { job.controllingTerminal = false; }},
    {"input /dev/null", [](Job&) {}, NoPauseRow::In::DevNull},
    {"input a pipe", [](Job&) {}, NoPauseRow::In::Pipe},
    {"output a pipe", [](Job& job) { job.output = Job::Out::Pipe; }, NoPauseRow::In::Terminal,
     /*shown=*/false},
    {"output a socket", [](Job& job) { job.output = Job::Out::Socket; }, NoPauseRow::In::Terminal,
     /*shown=*/false},
    {"in the background, TTOU ignored",
     [](Job& job) {
       job.ignored = {SIGTTOU};
       startInTheBackground(job);
     }},
    {"in the background, TTOU blocked",
     [](Job& job) {
       job.blocked = {SIGTTOU};
       startInTheBackground(job);
     }},
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
    // Native builds only: qemu-user refuses the seccomp filter that makes tcsetattr fail.
    {"settings that cannot be changed",
     [](Job& job) { job.argv = through({FAIL_TCSETATTR_EXE}, job.argv); }},
    // Without a key taken, nothing typed ahead is thrown away.
    {"settings that cannot be changed, a key and Enter typed ahead",
     [](Job& job) {
       job.argv = through({FAIL_TCSETATTR_EXE}, job.argv);
       job.typedAhead = "x\r";
     },
     NoPauseRow::In::Terminal, /*shown=*/true, /*echo=*/"x\r\n"},
    // Where it cannot see the foreground, the kernel cannot tell either with TTOU ignored.
    {"in the background of a PID namespace, TTOU ignored",
     [](Job& job) {
       job.argv = inPidNamespace(job.argv);
       job.ignored = {SIGTTOU};
       startInTheBackground(job);
     },
     NoPauseRow::In::Terminal, /*shown=*/true, /*echo=*/"", NoPauseRow::Needs::PidNamespaces},
#endif
};

class WithoutAPause : public RowAtTerminal<NoPauseRow> {};

TEST_P(WithoutAPause, EndsAtOnceWhereItCannotOrShouldNotPause) {
  const NoPauseRow& c = row();
#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
  if (c.needs == NoPauseRow::Needs::PidNamespaces && !pidNamespacesWork()) {
    GTEST_SKIP() << "no PID namespace can be made here";
  }
#endif
  Job job = lampkaJob();
  c.setUp(job);
  int pipeIn[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeIn), 0);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (c.in == NoPauseRow::In::DevNull) job.input = devNull;
  if (c.in == NoPauseRow::In::Pipe) job.input = pipeIn[0];
  {
    AtTerminal terminal(job);
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
    EXPECT_EQ(terminal.readRest(), c.echo + (c.shown ? onTerminal(transcript()) : ""));
    EXPECT_EQ(terminal.output(), c.shown ? "" : transcript());
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.measureUnreadInput(), static_cast<int>(job.typedAhead.size()));
  }
  for (const int fd : {pipeIn[0], pipeIn[1], devNull}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(, WithoutAPause, withEachBinary(kNoPause), rowAndBinaryName<NoPauseRow>);

}  // namespace
