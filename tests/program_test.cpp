// Runs the built program as a user would, on a POSIX system; what needs Linux is
// behind LAMPKA_LINUX_CHECKS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): SIGRTMIN and kill are POSIX
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/harness.hpp"

namespace {

const std::string kPrompt = "Aby kontynuowac, nacisnij dowolny klawisz . . .";
const std::string kWriteError = "lampka: blad zapisu na standardowe wyjscie\n";

const std::string& transcript() {
  static const std::string text = readFile(TRANSCRIPT_FILE);
  return text;
}

// The command line that runs `exe`: under an emulator, the emulator's words first.
std::vector<std::string> command(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifdef LAMPKA_EMULATOR
  std::istringstream emulator(LAMPKA_EMULATOR);
  for (std::string word; std::getline(emulator, word, '|');) argv.push_back(word);
#endif
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The static lampka, which the tests off a terminal run.
std::vector<std::string> lampka(const std::vector<std::string>& args = {}) {
  return command(LAMPKA_EXE, args);
}

// The terminal tests run each binary that ships: the static one, and the .deb's,
// which is linked and hardened otherwise.
const struct Binary {
  const char* name;
  const char* path;
} kBinaries[] = {
    {"static", LAMPKA_EXE},
#ifdef LAMPKA_DEB_EXE
    {"deb", LAMPKA_DEB_EXE},
#endif
};

// A fixture for tests that run `binary` at a terminal.
class WithBinary {
 protected:
  virtual ~WithBinary() = default;
  virtual const Binary& binary() const = 0;
  std::vector<std::string> lampka(const std::vector<std::string>& args = {}) const {
    return command(binary().path, args);
  }
  Job lampkaJob() const {
    Job job;
    job.argv = lampka();
    return job;
  }
};

class ProgramAtTerminal : public testing::TestWithParam<Binary>, protected WithBinary {
 protected:
  const Binary& binary() const override { return GetParam(); }
};

std::string binaryName(const testing::TestParamInfo<Binary>& info) { return info.param.name; }
void PrintTo(const Binary& binary, std::ostream* out) { *out << binary.name; }

// `command`, which runs the command that follows it in `argv`.
std::vector<std::string> through(std::vector<std::string> command,
                                 const std::vector<std::string>& argv) {
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// `argv`, run by a shell that first runs `setup`.
std::vector<std::string> afterShell(const std::string& setup,
                                    const std::vector<std::string>& argv) {
  return through({"/bin/sh", "-c", setup + R"( && exec "$@")", "sh"}, argv);
}

// What lampka put on the terminal. qemu-user adds a note of its own after a signal
// that dumps core, once lampka has ended; that note is not lampka's.
std::string byLampka(std::string shown) {
#ifdef LAMPKA_EMULATOR
  const std::string note = "qemu: uncaught target signal ";
  for (std::size_t at; (at = shown.find(note)) != std::string::npos;) {
    shown.erase(at, shown.find("\r\n", at) + 2 - at);
  }
#endif
  return shown;
}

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

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// `argv` as the first process of a PID namespace of its own, as `unshare --pid --fork`
// or a container started with a terminal runs it.
std::vector<std::string> inPidNamespace(const std::vector<std::string>& argv) {
  // Root needs no user namespace, which a chroot cannot make; another user does.
  std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork"};
  if (geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
  return through(unshare, argv);
}

// Whether this machine lets a test make a PID namespace; CI's must.
bool pidNamespacesWork() {
  const bool work = run(inPidNamespace({"/bin/true"})).ended == "exit 0";
  const char* ci = std::getenv("CI");
  if (!work && ci != nullptr && *ci != '\0') ADD_FAILURE() << "unshare cannot make a PID namespace";
  return work;
}
#endif

// The whole transcript and then the prompt, as the terminal shows them.
void expectPrompt(AtTerminal& terminal, const std::string& before = onTerminal(transcript())) {
  ASSERT_EQ(terminal.readUntil(kPrompt), before + kPrompt);
}

// Checks that the pause waits, presses a key, and checks that the pause ends with its
// newline, the program with `status`, and that the terminal's settings are as found.
void expectWaitsForKey(AtTerminal& terminal, const std::string& status = "exit 0",
                       const std::vector<std::string>& key = {"x"}, int gapMs = 20) {
  pauseFor(100);
  ASSERT_TRUE(terminal.running()) << describe(terminal.wait(0));
  terminal.press(key, gapMs);
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  EXPECT_EQ(describe(terminal.wait()), status);
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_TRUE(terminal.settingsRestored());
}

// Waits for the prompt, shown after `before`, then stops the job with `signal`, as
// Ctrl-Z does at a shell, or `kill -STOP` from elsewhere.
void stopAtThePrompt(AtTerminal& terminal, int signal,
                     const std::string& before = onTerminal(transcript())) {
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, before));
  terminal.signalJob(signal);
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(signal));
}

// Lines of about 200 bytes, the last of them a command, as one paste brings them.
const std::string kPaste = [] {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "echo line " + std::to_string(i) + " of a paste\r";
  return text + "touch pasted\r";
}();

// A key ends the pause whole: no byte of it is left for the shell that reads next.
TEST_P(ProgramAtTerminal, ShowsTheTranscriptAndTakesAnyKeyWhole) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // as they reach the terminal
    int gapMs;                        // between two pieces
  } keys[] = {
      {"letter", {"x"}, 0},
      {"Enter", {"\r"}, 0},
      {"Ctrl-C", {"\x03"}, 0},
      {"Ctrl-D", {"\x04"}, 0},
      {"Ctrl-Z", {"\x1a"}, 0},
      {"Ctrl-S", {"\x13"}, 0},
      {"Ctrl-Q", {"\x11"}, 0},
      {"Up", {"\x1b[A"}, 0},
      {"F5", {"\x1b[15~"}, 0},
      {"Delete", {"\x1b[3~"}, 0},
      {"Alt-x", {"\x1bx"}, 0},
      {"z with dot", {"\xc5\xbc"}, 0},
      // A family of four: four emoji joined by three zero-width joiners, 25 bytes.
      {"long key",
       {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d"
        "\xf0\x9f\x91\xa6"},
       0},
      {"Up over a slow link", {"\x1b", "[", "A"}, 20},
      {"F5 over a slow link", {"\x1b", "[", "1", "5", "~"}, 50},
      {"paste", {kPaste}, 0},
      {"bytes 30 ms apart", std::vector<std::string>(20, "x"), 30},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    ASSERT_NO_FATAL_FAILURE(expectWaitsForKey(terminal, "exit 0", k.pieces, k.gapMs));
    EXPECT_EQ(terminal.unreadInput(), 0);
  }
}

// Enter ends the pause whatever the shell's input flags: a carriage return that the
// terminal would throw away (igncr), or turn into something else, is a key too.
TEST_P(ProgramAtTerminal, TakesEnterWhateverTheInputFlags) {
  const struct {
    const char* name;
    tcflag_t flags;
  } cases[] = {{"igncr", IGNCR}, {"igncr inlcr brkint", IGNCR | INLCR | BRKINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    job.inputFlags = c.flags;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    ASSERT_NO_FATAL_FAILURE(expectWaitsForKey(terminal, "exit 0", {"\r"}));
    EXPECT_EQ(terminal.unreadInput(), 0);
  }
}

// A key pressed once the pause has ended is the next program's.
TEST_P(ProgramAtTerminal, LeavesAKeyPressedAFifthOfASecondLaterForTheShell) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.press({"x", "y"}, 200);
  // The terminal, in line mode again, echoes the second key.
  EXPECT_EQ(terminal.readUntil("\r\ny"), "\r\ny");
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.unreadInput(), 1);
}

// The shell that reads after lampka runs none of a paste that ended the pause.
TEST_P(ProgramAtTerminal, LeavesNothingOfAPasteForTheShell) {
  std::string folder = testing::TempDir() + "lampka-paste-XXXXXX";
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  Job job;
  job.argv = through(
      {"/bin/sh", "-c", R"(cd "$1" && shift && "$@" && while read -r line; do eval "$line"; done)",
       "sh", folder},
      lampka());
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.press({kPaste});
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  terminal.press({"\x04"});  // ends the shell's input
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  const std::string pasted = folder + "/pasted";
  EXPECT_FALSE(std::ifstream(pasted)) << "the pasted command ran";
  std::remove(pasted.c_str());
  rmdir(folder.c_str());
}

// Signals lampka was started with ignored stay ignored, and those its parent blocked
// stay pending for the parent, even when something else (here a CONT) wakes the wait
// after them. Ctrl-C is a key anyway.
TEST_P(ProgramAtTerminal, LeavesWhatItWasStartedToIgnoreOrBlockAlone) {
  const struct {
    const char* name;
    std::vector<int> ignored, blocked;  // and sent while it waits
    std::string key;
  } cases[] = {
      {"INT ignored, then Ctrl-C", {SIGINT}, {}, "\x03"},
      {"HUP and TERM ignored", {SIGHUP, SIGTERM}, {}, "x"},
      {"TERM blocked", {}, {SIGTERM}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
    ASSERT_NO_FATAL_FAILURE(expectWaitsForKey(terminal, "exit 0", {c.key}));
  }
}

// However it is ended from outside while it waits, it puts the terminal back and ends
// its line first, then ends of that signal, so that its caller sees how it ended.
TEST_P(ProgramAtTerminal, PutsTheTerminalBackWhenEndedFromOutside) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    int signal;
    bool toProgramOnly;  // rather than to the job's process group
    std::string status;
    bool afterTheKey = false;  // as it throws away the rest of a paste
  } ends[] = {
      // timeout ends its command as it would at the time limit.
      {"timeout", through({"/usr/bin/timeout", "60"}, lampka()), SIGALRM, true, "exit 124"},
      {"timeout --foreground", through({"/usr/bin/timeout", "--foreground", "60"}, lampka()),
       SIGALRM, true, "exit 124"},
      {"TERM", lampka(), SIGTERM, false, killedBy(SIGTERM)},
      {"HUP", lampka(), SIGHUP, false, killedBy(SIGHUP)},
      {"INT", lampka(), SIGINT, false, killedBy(SIGINT)},
      {"QUIT", lampka(), SIGQUIT, false, killedBy(SIGQUIT)},
      {"TERM after the key", lampka(), SIGTERM, false, killedBy(SIGTERM), true},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    Job job;
    job.argv = end.argv;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (end.afterTheKey) {
      terminal.press({kPaste});
      for (int ms = 0; terminal.unreadInput() != 0 && ms < 2000; ++ms) pauseFor(1);
      terminal.press({"x"});  // it takes a tenth of a second more
    }
    if (end.toProgramOnly) {
      terminal.signalProgram(end.signal);
    } else {
      terminal.signalJob(end.signal);
    }
    EXPECT_EQ(describe(terminal.wait()), end.status);
    EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
    EXPECT_EQ(byLampka(terminal.readRest()), "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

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

// The names a shell gives them, for the tests' names.
std::string signalName(int signal) {
  const struct {
    int number;
    const char* name;
  } names[] = {
      {SIGHUP, "HUP"},       {SIGINT, "INT"},   {SIGQUIT, "QUIT"},     {SIGILL, "ILL"},
      {SIGTRAP, "TRAP"},     {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},       {SIGFPE, "FPE"},
      {SIGUSR1, "USR1"},     {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"},     {SIGPIPE, "PIPE"},
      {SIGALRM, "ALRM"},     {SIGTERM, "TERM"}, {SIGXCPU, "XCPU"},     {SIGXFSZ, "XFSZ"},
      {SIGSYS, "SYS"},       {SIGPROF, "PROF"}, {SIGVTALRM, "VTALRM"},
#ifdef SIGPOLL
      {SIGPOLL, "POLL"},
#endif
#ifdef SIGSTKFLT
      {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGPWR
      {SIGPWR, "PWR"},
#endif
  };
#ifdef SIGRTMIN
  if (signal >= SIGRTMIN) return "RTMIN_plus_" + std::to_string(signal - SIGRTMIN);
#endif
  for (const auto& n : names) {
    if (n.number == signal) return n.name;
  }
  return std::to_string(signal);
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
  EXPECT_EQ(describe(terminal.wait()), killedBy(signal()));
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_EQ(byLampka(terminal.readRest()), "\r\n");
  EXPECT_TRUE(terminal.settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(, EndedBySignal,
                         testing::Combine(testing::ValuesIn(kBinaries),
                                          testing::ValuesIn(signalsThatEndAProcess())),
                         [](const testing::TestParamInfo<std::tuple<Binary, int>>& info) {
                           return signalName(std::get<1>(info.param)) + "_" +
                                  std::get<0>(info.param).name;
                         });

// KILL cannot be caught: lampka ends at once, and nothing of it reads on.
TEST_P(ProgramAtTerminal, LeavesNothingReadingTheTerminalWhenKilled) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.signalProgram(SIGKILL);
  EXPECT_EQ(describe(terminal.wait()), killedBy(SIGKILL));
  terminal.press({"ls\r"});
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_EQ(terminal.unreadInput(), 3);
}

// Ctrl-Z is a key, but a stop from outside stops it like any job: TSTP, TTIN or TTOU
// with the terminal put back first; STOP, which cannot be caught, leaving the shell to
// put its own settings back, as bash does. In the foreground again, it prompts again
// and takes one key, however often it was stopped, and whether or not it was started
// with CONT ignored or blocked. The prompt's line is ended once for each stop: by
// lampka before a stop it sees, else by the shell, which writes its own line then.
TEST_P(ProgramAtTerminal, PromptsAgainWhenContinuedAfterAStop) {
  const struct {
    const char* name;
    int signal;
    bool putsBack;  // the terminal, and ends the prompt's line, before it stops
    int times;
    std::vector<int> ignored, blocked;
  } stops[] = {
      {"TSTP", SIGTSTP, true, 1, {}, {}},
      {"TTIN", SIGTTIN, true, 1, {}, {}},
      {"TTOU", SIGTTOU, true, 1, {}, {}},
      {"STOP", SIGSTOP, false, 1, {}, {}},
      {"TSTP twice", SIGTSTP, true, 2, {}, {}},
      {"STOP twice", SIGSTOP, false, 2, {}, {}},
      {"TSTP, CONT ignored", SIGTSTP, true, 1, {SIGCONT}, {}},
      {"TSTP, CONT blocked", SIGTSTP, true, 1, {}, {SIGCONT}},
      {"STOP, CONT ignored", SIGSTOP, false, 1, {SIGCONT}, {}},
      {"STOP, CONT blocked", SIGSTOP, false, 1, {}, {SIGCONT}},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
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
}

// Settings changed at the shell while lampka was stopped are the ones it puts back:
// after TSTP, as by `stty intr ^K -ixon`; after STOP, which leaves lampka's own settings
// for the shell to put back, as by `stty -ixon`, where only the local flags then
// differ from lampka's.
TEST_P(ProgramAtTerminal, PutsBackSettingsChangedWhileItWasStopped) {
  const struct {
    const char* name;
    int stop;
    bool newInterruptKey;
  } cases[] = {
      {"TSTP, stty intr ^K -ixon", SIGTSTP, true},
      {"STOP, stty -ixon", SIGSTOP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(stopAtThePrompt(terminal, c.stop));
    termios changed = terminal.shellSettings();
    if (c.newInterruptKey) changed.c_cc[VINTR] = '\x0b';
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    terminal.changeShellSettings(changed);
    terminal.bringToForeground();
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, c.stop == SIGTSTP ? "\r\n" : ""));
    expectWaitsForKey(terminal);
  }
}

// A CONT that follows no stop finds the terminal as lampka left it: the wait goes on.
TEST_P(ProgramAtTerminal, ChangesNothingWhenContinuedWithoutAStop) {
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
// lampka writes nothing, leaves the settings as they are, and waits on.
TEST_P(ProgramAtTerminal, ShowsNothingForATstpThatACONTSoonFollows) {
  Job job = lampkaJob();
  job.supervised = true;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  for (int gapMs : {2, 4, 6, 8}) {
    terminal.signalProgram(SIGTSTP);
    pauseFor(gapMs);
    terminal.signalProgram(SIGCONT);
    pauseFor(100);
  }
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_EQ(describe(terminal.wait(0)), "still running");
  expectWaitsForKey(terminal);
}

// What another program changes while lampka waits, one field or one bit, as
// `stty ixany` from another terminal does, stays after the key, whether lampka saw it
// at its next look (a second at most) or only as it ends. It is no reason to prompt
// again: the terminal still reads keys.
TEST_P(ProgramAtTerminal, KeepsWhatAnotherProgramChangesWhileItWaits) {
  const struct {
    const char* name;
    void (*change)(termios&);
  } changes[] = {
      {"stty ixany", [](termios& t) { t.c_iflag |= IXANY; }},
      {"stty intr ^K", [](termios& t) { t.c_cc[VINTR] = '\x0b'; }},
      {"stty tostop", [](termios& t) { t.c_lflag |= TOSTOP; }},
  };
  for (const auto& c : changes) {
    for (bool seen : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seen ? ", seen" : ", as it ends"));
      AtTerminal terminal(lampkaJob());
      ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
      terminal.changeWhileItRuns(c.change);
      if (seen) pauseFor(1500);
      EXPECT_EQ(terminal.readRest(), "");
      expectWaitsForKey(terminal);
    }
  }
}

// With the terminal's output held (Ctrl-S, or tcflow), a TERM ends lampka at once:
// nothing waits to write the line end, which is dropped.
TEST_P(ProgramAtTerminal, EndsOfTermWhileTheTerminalsOutputIsHeld) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.holdOutput(true);
  terminal.signalProgram(SIGTERM);
  EXPECT_EQ(describe(terminal.wait(2000)), killedBy(SIGTERM));
  EXPECT_TRUE(terminal.settingsRestored());
  terminal.holdOutput(false);
  EXPECT_EQ(terminal.readRest(), "");
}

// Once it has the key, a stop or a CONT in the tenth of a second in which it takes
// the rest brings no new prompt and no new wait.
TEST_P(ProgramAtTerminal, NeitherPromptsNorWaitsAgainOnceItHasTheKey) {
  const struct {
    const char* name;
    int signal;
    bool stops;
    std::string typedAtTheShell;  // while it is stopped, and then it goes on in the background
  } signals[] = {
      {"TSTP", SIGTSTP, true, ""},
      {"STOP", SIGSTOP, true, ""},
      {"CONT", SIGCONT, false, ""},
      {"TSTP, a line at the shell, then bg", SIGTSTP, true, "ls\r"},
  };
  for (const auto& s : signals) {
    SCOPED_TRACE(s.name);
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    terminal.press({"x"});
    for (int ms = 0; terminal.unreadInput() != 0 && ms < 2000; ++ms) pauseFor(1);
    terminal.signalProgram(s.signal);
    if (s.stops) {
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(s.signal));
      if (s.typedAtTheShell.empty()) {
        terminal.bringToForeground();
      } else {
        terminal.press({s.typedAtTheShell});
        terminal.continueInTheBackground();
      }
    }
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
    EXPECT_EQ(terminal.readRest().substr(0, 2), "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.unreadInput(), static_cast<int>(s.typedAtTheShell.size()));
  }
}

// In an orphaned process group, as `script -c lampka` or a tmux window running lampka
// makes, and as the first process of a PID namespace, the kernel discards a TSTP:
// lampka, which has put the terminal back and ended the prompt's line, switches again
// at once, with no new prompt and no second line end, however often, and a key still
// ends it.
TEST_P(ProgramAtTerminal, StaysRawWhenItsStopIsDiscarded) {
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
    ASSERT_TRUE(terminal.running()) << describe(terminal.wait(0));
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
TEST_P(ProgramAtTerminal, StopsInTheBackgroundThenPausesInTheForeground) {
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
    if (c.inAShell) job.argv = through({"/bin/sh", "-c", R"("$@"; :)", "sh"}, lampka());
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
      EXPECT_EQ(terminal.unreadInput(), 0);
    }
  }
}

// Stopped, then continued in the background, it stops again before it touches the
// terminal, and a TERM then ends it with the terminal as the shell has it. So does a
// TERM to a job that STOP stopped, which finds the shell's settings back: lampka,
// in the background, writes nothing.
TEST_P(ProgramAtTerminal, LeavesTheShellsTerminalWhenEndedInTheBackground) {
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
TEST_P(ProgramAtTerminal, PutsTheTerminalBackWhenItsJobEndsWithoutIt) {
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
    job.argv = through({"/bin/sh", "-c", c.script, "sh"}, lampka());
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (c.termToTheScript) terminal.signalProgram(SIGTERM);
    EXPECT_EQ(describe(terminal.wait()), c.status);
    for (int ms = 0; !terminal.settingsRestored() && ms < 3000; ms += 10) pauseFor(10);
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.readRest(), "");
    terminal.press({"ls\r"});  // echoed, as the terminal is back in line mode, and left unread
    EXPECT_EQ(terminal.readRest(), "ls\r\n");
    EXPECT_EQ(terminal.unreadInput(), 3);
  }
}

// Before the pause, lampka handles no signal: TERM ends it at once.
TEST_P(ProgramAtTerminal, EndsOfTermDuringTheTranscript) {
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

// A hang-up ends the wait: the terminal's reads find its end.
TEST_P(ProgramAtTerminal, EndsWhenTheTerminalHangsUp) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.hangUp();
  // A pause that kept waiting would still be running.
  EXPECT_EQ(describe(terminal.wait(2000)), "exit 0");
}

// Everything happens at the controlling terminal, whatever standard input is.
TEST_P(ProgramAtTerminal, LeavesAnotherTerminalOnStandardInputAlone) {
  int otherMaster = -1, otherSlave = -1;
  openTerminal(otherMaster, otherSlave);
  termios before{}, after{};
  tcgetattr(otherSlave, &before);
  {
    Job job = lampkaJob();
    job.input = otherSlave;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    expectWaitsForKey(terminal);
  }
  tcgetattr(otherSlave, &after);
  EXPECT_TRUE(sameSettings(before, after));
  close(otherMaster);
  close(otherSlave);
}

// Where no key can be asked for, or asking would get in another program's way, it
// ends at once, and leaves the terminal as it found it: with no controlling terminal;
// with standard input no terminal; with standard output read by another program,
// such as a pager, that may share the terminal; in the background where it cannot be
// stopped; and where the terminal's settings cannot be changed.
TEST_P(ProgramAtTerminal, DoesNotPauseWhereItCannotOrShouldNot) {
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
    EXPECT_EQ(terminal.unreadInput(), static_cast<int>(c.job.typedAhead.size()));
  }
  close(pipeIn[0]);
  close(pipeIn[1]);
  close(devNull);
}

// The message on standard error, then the pause, then status 1: a full disk, or
// standard output closed (`lampka >&-`), which is no program that reads it.
TEST_P(ProgramAtTerminal, StillPausesAfterAFailedWrite) {
  const struct {
    const char* name;
    Job::Out output;
  } cases[] = {{"/dev/full", Job::Out::File}, {"closed", Job::Out::Closed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    job.output = c.output;
    job.outputFile = "/dev/full";
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, onTerminal(kWriteError)));
    expectWaitsForKey(terminal, "exit 1");
  }
}

// A file or a device such as /dev/null is no program that shares the terminal: the
// prompt is on the terminal, and the whole transcript is out before it.
TEST_P(ProgramAtTerminal, PromptsOnTheTerminalWithOutputRedirectedToAFile) {
  std::string path = testing::TempDir() + "lampka-out-XXXXXX";
  const int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    const char* name;
    std::string file;
    std::string holds;
  } cases[] = {
      {"a file", path, transcript()},
      {"/dev/null", "/dev/null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = lampkaJob();
    job.output = Job::Out::File;
    job.outputFile = c.file;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
    EXPECT_EQ(readFile(c.file), c.holds);
    expectWaitsForKey(terminal, "exit 0", {"q"});
  }
  std::remove(path.c_str());
}

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// Native builds only: under an emulator, the emulator is the namespace's first process.
// There a signal left at its default ends nothing, so lampka, once it has put the
// terminal back, ends with the status a shell gives a program that signal ended.
TEST_P(ProgramAtTerminal, EndsAsItsSignalWouldAsTheFirstProcessOfAPidNamespace) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  const struct {
    int signal;
    std::string status;
  } ends[] = {{SIGTERM, "exit 143"}, {SIGHUP, "exit 129"}, {SIGINT, "exit 130"}};
  for (const auto& end : ends) {
    SCOPED_TRACE(signalName(end.signal));
    Job job = lampkaJob();
    job.argv = inPidNamespace(job.argv);
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    ASSERT_TRUE(terminal.signalChild(end.signal));
    EXPECT_EQ(describe(terminal.wait()), end.status);
    EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
    EXPECT_EQ(terminal.readRest(), "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

// A PID namespace stopped at the prompt, as Ctrl-Z at bash stops `unshare --pid
// --fork lampka`: lampka, which cannot be stopped there, finds the shell's settings
// back, and that the kernel refuses it the terminal. It writes nothing until it is
// continued, then prompts again, in the foreground.
TEST_P(ProgramAtTerminal, WaitsWhileItsPidNamespaceIsStopped) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  for (bool toTheJob : {false, true}) {
    SCOPED_TRACE(toTheJob ? "TSTP to the job" : "TSTP to unshare");
    Job job = lampkaJob();
    job.argv = inPidNamespace(job.argv);
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (toTheJob) {
      terminal.signalJob(SIGTSTP);
    } else {
      terminal.signalProgram(SIGTSTP);
    }
    ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTSTP));
    pauseFor(1500);  // lampka's next look at the terminal
    EXPECT_EQ(terminal.readRest(), "");
    terminal.bringToForeground();
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
    expectWaitsForKey(terminal);
  }
}

// In the background in a PID namespace, lampka sees neither its own process group nor
// the terminal's, so it cannot tell where it is: it leaves it to the kernel, which
// stops the job that would change the settings, and leaves the pause out, untouched.
TEST_P(ProgramAtTerminal, LeavesTheTerminalAloneInTheBackgroundOfAPidNamespace) {
  if (!pidNamespacesWork()) GTEST_SKIP() << "no PID namespace can be made here";
  Job job = lampkaJob();
  job.argv = inPidNamespace(job.argv);
  job.foreground = false;
  job.lineEditor = true;
  AtTerminal terminal(job);
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));
  terminal.bringToForeground();
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_TRUE(terminal.settingsRestored());
}
#endif

// Reads until `count` prompts have shown, or nothing more comes.
void readPrompts(AtTerminal& terminal, int count) {
  std::string shown;
  int prompts = 0;
  for (std::string more = "."; !more.empty() && prompts < count;) {
    more = terminal.readUntil(kPrompt);
    shown += more;
    prompts = 0;
    for (std::size_t at = 0; (at = shown.find(kPrompt, at)) != std::string::npos;
         at += kPrompt.size()) {
      ++prompts;
    }
  }
  ASSERT_EQ(prompts, count) << "in " << shown;
}

// Two lampkas in one job, as `xargs -P` or `lampka </dev/tty & lampka` run them, each
// end on a key of their own, or together on TERM, and leave the terminal as found:
// neither waits in line mode, nor puts back the other's settings.
TEST_P(ProgramAtTerminal, SharesTheTerminalWithASecondLampka) {
  const struct {
    const char* name;
    bool byKeys;        // else by TERM
    bool stoppedFirst;  // by TSTP to the job, then brought back with fg
  } cases[] = {
      {"a key each", true, false}, {"TERM", false, false}, {"TSTP, fg, a key each", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    // The shell outlives both, as the shell that started it waits for it alone.
    job.argv = through({"/bin/sh", "-c", R"(trap wait TERM; "$@" </dev/tty & "$@"; wait)", "sh"},
                       lampka());
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(readPrompts(terminal, 2));
    if (c.stoppedFirst) {
      terminal.signalJob(SIGTSTP);
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTSTP));
      pauseFor(200);  // both have stopped
      terminal.bringToForeground();
      pauseFor(1500);  // a second lampka that prompted twice would have by now
      ASSERT_NO_FATAL_FAILURE(readPrompts(terminal, 2));
      EXPECT_EQ(terminal.readRest().find(kPrompt), std::string::npos) << "a third prompt";
    }
    if (c.byKeys) {
      terminal.press({"x"});
      pauseFor(400);
      ASSERT_TRUE(terminal.running()) << "the second lampka waits on";
      terminal.press({"y"});
      EXPECT_EQ(describe(terminal.wait()), "exit 0");
    } else {
      terminal.signalJob(SIGTERM);
      EXPECT_EQ(describe(terminal.wait()), "exit 0");
    }
    EXPECT_TRUE(terminal.settingsRestored());
    EXPECT_EQ(terminal.unreadInput(), 0);
  }
}

// A second lampka that finds another waiting at its prompt, its line open, as a
// program that reads keys leaves the terminal, starts its own prompt on a new line.
TEST_P(ProgramAtTerminal, PromptsOnALineOfItsOwnAfterAnotherLampkasPrompt) {
  Job job;
  job.argv = through({"/bin/sh", "-c",
                      R"(trap wait TERM; "$@" </dev/tty &
                         until stty -a </dev/tty | grep -q -- -icanon; do sleep 0.05; done
                         "$@" >/dev/null; wait)",
                      "sh"},
                     lampka());
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, "\r\n"));
  terminal.signalJob(SIGTERM);
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_TRUE(terminal.settingsRestored());
}

// Started by a parent that leaks descriptors, lampka's terminal is at 1024 or above,
// past what select() can watch: the ppoll wait pauses, the pselect one cannot.
TEST_P(ProgramAtTerminal, PausesWithManyDescriptorsOpenIfItCanWatchThem) {
  Job job = lampkaJob();
  job.openDescriptors = 1100;
  AtTerminal terminal(job);
#ifdef LAMPKA_WAITS_WITH_PSELECT
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));
  EXPECT_TRUE(terminal.settingsRestored());
#else
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  expectWaitsForKey(terminal);
#endif
}

#ifdef LAMPKA_LINUX_CHECKS  // reads the state in /proc
// A supervisor's TSTP and CONT back to back: lampka acts on them in the order they
// came, so it is never left stopped by a TSTP whose CONT it has used up. (It may stop
// for a moment, where the CONT came once it had stopped.)
TEST_P(ProgramAtTerminal, IsNeverLeftStoppedByATstpThatACONTFollows) {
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
    for (int ms = 0; terminal.stopped() && ms < 100; ++ms) pauseFor(1);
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

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// Native builds only: an emulator has threads of its own. Waiting alone, lampka sleeps
// but for a look at the terminal once a second.
TEST_P(ProgramAtTerminal, SleepsWhileItWaits) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  pauseFor(500);
  const long before = terminal.wakeUps();
  pauseFor(3000);
  EXPECT_LE(terminal.wakeUps() - before, 6) << "in three seconds";
  EXPECT_GE(before, 0);
  expectWaitsForKey(terminal);
}
#endif

// What keeps coming after the key, as from a terminal left reporting the mouse, is
// the shell's after a second: lampka ends while it still comes, well before it stops.
TEST_P(ProgramAtTerminal, LeavesWhatComesASecondAfterTheKeyForTheShell) {
  for (int bytes : {33, 61}) {  // for 1.6 and 3 seconds
    SCOPED_TRACE(std::to_string(bytes) + " bytes 50 ms apart");
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    terminal.press(std::vector<std::string>(static_cast<std::size_t>(bytes), "x"), 50);
    EXPECT_EQ(describe(terminal.wait(0)), "exit 0");
    EXPECT_GT(terminal.unreadInput(), 0);
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

INSTANTIATE_TEST_SUITE_P(, ProgramAtTerminal, testing::ValuesIn(kBinaries), binaryName);

#ifdef VALGRIND_EXE
// The pause at a terminal under memcheck, on its main ways out: a key, TERM, a stop
// and fg. valgrind does not stop a program for a stop signal left at its default
// action, so there TSTP takes the path of a stop the kernel discards, and STOP, which
// the kernel carries out, is the one continued with fg. Ended by a signal, lampka
// holds its lamp still, which is no leak to report.
TEST(ProgramUnderMemcheck, PausesAtATerminalWithoutAnError) {
  const std::string log = testing::TempDir() + "lampka-memcheck-" + std::to_string(getpid());
  const struct {
    const char* name;
    int signal;  // 0: none
    std::string status;
    std::string shown;  // after the signal, until the key
  } cases[] = {
      {"a key", 0, "exit 0", ""},
      {"TERM", SIGTERM, killedBy(SIGTERM), "\r\n"},
      {"TSTP, then a key", SIGTSTP, "exit 0", "\r\n"},
      {"STOP, fg, then a key", SIGSTOP, "exit 0", kPrompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.argv = {VALGRIND_EXE, "--quiet", "--error-exitcode=99", "--log-file=" + log};
    if (c.signal != SIGTERM) {
      job.argv.insert(job.argv.end(), {"--leak-check=full", "--show-leak-kinds=all",
                                       "--errors-for-leak-kinds=all"});
    }
    job.argv.emplace_back(LAMPKA_EXE);
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    if (c.signal == SIGSTOP) {
      terminal.signalJob(SIGSTOP);
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGSTOP));
      terminal.bringToForeground();
      EXPECT_EQ(terminal.readUntil(kPrompt), c.shown);
    } else if (c.signal != 0) {
      terminal.signalJob(c.signal);
      EXPECT_EQ(terminal.readUntil("\r\n"), c.shown);
    }
    if (c.signal == SIGTERM) {
      EXPECT_EQ(describe(terminal.wait()), c.status);
      EXPECT_TRUE(terminal.settingsRestored());
    } else {
      pauseFor(100);
      ASSERT_TRUE(terminal.running()) << describe(terminal.wait(0));
      terminal.press({"x"});
      EXPECT_EQ(describe(terminal.wait()), c.status);
      // After a stop the kernel discards, the prompt's line is ended already.
      EXPECT_EQ(terminal.readRest(), c.signal == SIGTSTP ? "" : "\r\n");
      EXPECT_TRUE(terminal.settingsRestored());
    }
    EXPECT_EQ(readFile(log), "") << "memcheck's report";
    std::remove(log.c_str());
  }
}
#endif

}  // namespace
