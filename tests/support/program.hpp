// What the program tests share: the built lampka and how to start it, the binaries
// that ship, and the checks that most rows make at the terminal. Runs on a POSIX
// system; what needs Linux is behind LAMPKA_LINUX_CHECKS.
#ifndef PROGRAM_HPP
#define PROGRAM_HPP

#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): SIGRTMIN and kill are POSIX
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "harness.hpp"
#include "row_name.hpp"

inline const std::string kPrompt = "Aby kontynuowac, nacisnij dowolny klawisz . . .";
inline const std::string kWriteError = "lampka: blad zapisu na standardowe wyjscie\n";
// Lines of about 200 bytes, the last of them a command, as one paste brings them.
// Inline, so that a table of rows in another file may hold it.
inline const std::string kPaste = [] {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "echo line " + std::to_string(i) + " of a paste\r";
  return text + "touch pasted\r";
}();

const std::string& transcript();

// The command line that runs `exe`: under an emulator, the emulator's words first.
std::vector<std::string> command(const std::string& exe, const std::vector<std::string>& args);
// The static lampka, which the tests off a terminal run.
std::vector<std::string> lampka(const std::vector<std::string>& args = {});

// The terminal tests run each binary that ships: the static one, and the .deb's,
// which is linked and hardened otherwise.
struct Binary {
  const char* name;
  const char* path;
};
inline const Binary kBinaries[] = {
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

// Each topic's rows run with each binary: `class Topic : public ProgramAtTerminal {};`
// and INSTANTIATE_TEST_SUITE_P(, Topic, testing::ValuesIn(kBinaries), binaryName).
class ProgramAtTerminal : public testing::TestWithParam<Binary>, protected WithBinary {
 protected:
  const Binary& binary() const override { return GetParam(); }
};

std::string binaryName(const testing::TestParamInfo<Binary>& info);
void PrintTo(const Binary& binary, std::ostream* out);

// A topic's table whose rows each run with each binary, as tests of their own, so that
// ctest runs them side by side and a failing row hides no other: `class Topic : public
// RowAtTerminal<Row> {};` and INSTANTIATE_TEST_SUITE_P(, Topic, withEachBinary(kRows),
// rowAndBinaryName<Row>), for a Row with a `name`.
template <typename Row>
class RowAtTerminal : public testing::TestWithParam<std::tuple<Binary, Row>>, protected WithBinary {
 protected:
  const Binary& binary() const override { return std::get<0>(this->GetParam()); }
  const Row& row() const { return std::get<1>(this->GetParam()); }
};

template <typename Row, std::size_t N>
auto withEachBinary(const Row (&rows)[N]) {
  return testing::Combine(testing::ValuesIn(kBinaries), testing::ValuesIn(rows));
}

template <typename Row>
std::string rowAndBinaryName(const testing::TestParamInfo<std::tuple<Binary, Row>>& info) {
  return asTestName(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

// `command`, which runs the command that follows it in `argv`.
std::vector<std::string> through(std::vector<std::string> command,
                                 const std::vector<std::string>& argv);
// `script` run by /bin/sh with `args` as "$@", as `sh -c` with a parent's script
// runs a command: the shell stays between its caller and what it starts.
std::vector<std::string> inShell(const std::string& script, const std::vector<std::string>& args);
// `argv`, run by a shell that first runs `setup`, and then is `argv` itself.
std::vector<std::string> afterShell(const std::string& setup, const std::vector<std::string>& argv);
// How many times `piece` shows in `text`, as the prompts a terminal showed.
std::size_t countOf(const std::string& text, const std::string& piece);

// What lampka put on the terminal. qemu-user adds a note of its own after a signal
// that dumps core, once lampka has ended; that note is not lampka's.
std::string byLampka(std::string shown);

// The tries of a row whose try may judge the machine's timing rather than lampka:
// `again()` says whether such a try may be played again, up to `most` tries, so the
// last one is judged whatever. Each row that uses it says why a replay is sound.
class Tries {
 public:
  explicit Tries(int most) : left_(most) {}
  bool again() { return --left_ > 0; }

 private:
  int left_;
};

// Whether this is a CI run, where no test may be left out for want of a tool: CI is
// set, to anything but nothing, 0, false, no or off.
bool inCi();

// The names a shell gives signals, for the tests' names.
std::string signalName(int signal);

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// `argv` as the first process of a PID namespace of its own, as `unshare --pid --fork`
// or a container started with a terminal runs it.
std::vector<std::string> inPidNamespace(const std::vector<std::string>& argv);
// Whether this machine lets a test make a PID namespace; CI's must.
bool pidNamespacesWork();
#endif

// The whole transcript and then the prompt, as the terminal shows them.
void expectPrompt(AtTerminal& terminal, const std::string& before = onTerminal(transcript()));
// Checks how the job ended, what the terminal showed meanwhile (`shown`, the line end
// by default), and that the settings were as found before the shell took the terminal
// back, and are still.
void expectEnded(AtTerminal& terminal, const std::string& status,
                 const std::string& shown = "\r\n");
// Checks that the pause waits, presses a key, and checks that the pause ends with its
// newline, the program with `status`, and that the terminal's settings are as found.
void expectWaitsForKey(AtTerminal& terminal, const std::string& status = "exit 0",
                       const std::vector<std::string>& key = {"x"}, int gapMs = 20);
// `job`, started in the background of a shell whose line editor has the terminal.
void startInTheBackground(Job& job);
// Checks that a job started so stops for the terminal before it changes anything,
// once it has written the transcript.
void expectStopsForTheTerminal(AtTerminal& terminal);
// Waits for the prompt, shown after `before`, then stops the job with `signal`, as
// Ctrl-Z does at a shell, or `kill -STOP` from elsewhere.
void stopAtThePrompt(AtTerminal& terminal, int signal,
                     const std::string& before = onTerminal(transcript()));

#endif
