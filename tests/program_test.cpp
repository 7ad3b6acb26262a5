// Runs the built program as a user would, on POSIX hosts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kPrompt = "Aby kontynuowac, nacisnij dowolny klawisz . . .";
const std::string kWriteError = "lampka: blad zapisu na standardowe wyjscie\n";

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string& transcript() {
  static const std::string text = readFile(TRANSCRIPT_FILE);
  return text;
}

// A terminal turns every line end into CR LF.
std::string onTerminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// Each read of a packet socket returns exactly one write of the other side.
std::vector<std::string> readsOf(int fd) {
  std::vector<std::string> reads;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0)
    reads.emplace_back(chunk, static_cast<std::size_t>(n));
  return reads;
}

std::string drain(int fd) {
  std::string text;
  for (const std::string& chunk : readsOf(fd)) text += chunk;
  return text;
}

void openAs(int target, const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

std::vector<std::string> lampka(std::vector<std::string> args = {}) {
  args.insert(args.begin(), LAMPKA_EXE);
  return args;
}

enum class Input { DevNull, Closed, PipeWithData };
enum class Output { Captured, Packets, DevFull, Closed };

struct Finished {
  int status = -1;
  std::vector<std::string> writes;  // one per write, with Output::Packets
  std::string out;
  std::string err;
  std::string leftInPipe;
};

int exitStatus(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

Finished run(const std::vector<std::string>& argv, Input input = Input::DevNull,
             Output output = Output::Captured) {
  int in[2], out[2], err[2];
  const bool packets = output == Output::Packets;
  if (pipe(in) != 0 || pipe(err) != 0) std::abort();
  if ((packets ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out) : pipe(out)) != 0) std::abort();
  const std::string data = "some keys\nand lines\n";
  if (write(in[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  close(in[1]);

  const pid_t pid = fork();
  if (pid == 0) {
    if (input == Input::DevNull) openAs(0, "/dev/null", O_RDONLY);
    if (input == Input::PipeWithData) dup2(in[0], 0);
    if (input == Input::Closed) close(0);
    if (output == Output::Captured || packets) dup2(out[1], 1);
    if (output == Output::DevFull) openAs(1, "/dev/full", O_WRONLY);
    if (output == Output::Closed) close(1);
    dup2(err[1], 2);
    for (int fd : {in[0], out[0], out[1], err[0], err[1]}) {
      if (fd > 2) close(fd);
    }
    execOrDie(argv);
  }
  close(out[1]);
  close(err[1]);
  Finished finished;
  finished.writes = readsOf(out[0]);
  for (const std::string& chunk : finished.writes) finished.out += chunk;
  finished.err = drain(err[0]);
  finished.status = exitStatus(pid);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  finished.leftInPipe = drain(in[0]);
  for (int fd : {in[0], out[0], err[0]}) close(fd);
  return finished;
}

TEST(Program, WritesTheTranscriptAndSucceeds) {
  const Finished finished = run(lampka());
  EXPECT_EQ(finished.out, transcript());
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.status, 0);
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
  EXPECT_EQ(finished.status, 0);
}

TEST(Program, IgnoresItsArguments) {
  const std::vector<std::vector<std::string>> argLists = {
      {"--help"},
      {"-v", "--version", "/?"},
      {""},
      {"PAUSE"},
      {"; echo injected", "$(echo injected)", "`echo injected`"},
      {"zolty", "\xc5\xbc\xc3\xb3\xc5\x82ty"},
      {std::string(100000, 'x')},
  };
  for (const auto& args : argLists) {
    SCOPED_TRACE(args.front().substr(0, 20));
    const Finished finished = run(lampka(args));
    EXPECT_EQ(finished.out, transcript());
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.status, 0);
  }
}

TEST(Program, NeitherReadsNorWaitsOnInputThatIsNoTerminal) {
  for (Input input : {Input::Closed, Input::PipeWithData}) {
    SCOPED_TRACE(input == Input::Closed ? "closed" : "pipe");
    const Finished finished = run(lampka(), input);
    EXPECT_EQ(finished.out, transcript());
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.status, 0);
  }
  EXPECT_EQ(run(lampka(), Input::PipeWithData).leftInPipe, "some keys\nand lines\n");
}

TEST(Program, ReportsAnOutputThatCannotBeWritten) {
  for (Output output : {Output::DevFull, Output::Closed}) {
    SCOPED_TRACE(output == Output::DevFull ? "/dev/full" : "closed");
    const Finished finished = run(lampka(), Input::DevNull, output);
    EXPECT_EQ(finished.err, kWriteError);
    EXPECT_EQ(finished.status, 1);
  }
}

#ifdef VALGRIND_EXE
TEST(Program, RunsCleanUnderMemcheck) {
  const Finished finished =
      run({VALGRIND_EXE, "--quiet", "--error-exitcode=99", "--leak-check=full",
           "--show-leak-kinds=all", "--errors-for-leak-kinds=all", LAMPKA_EXE});
  EXPECT_EQ(finished.out, transcript());
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.status, 0);
}
#endif

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// The program with a pseudo-terminal as its standard input and error, and as its
// standard output too unless that goes to a file.
class AtTerminal {
 public:
  explicit AtTerminal(const std::string& outputFile = "") {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    tcgetattr(slave, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(126);
      if (!outputFile.empty()) openAs(1, outputFile.c_str(), O_WRONLY | O_TRUNC);
      execOrDie(lampka());
    }
    close(slave);
  }
  ~AtTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;

  // What the terminal shows until it shows `ending`, or until the program closes it.
  std::string readUntil(const std::string& ending) {
    std::string shown;
    while (!endsWith(shown, ending) && readMore(shown)) {
    }
    return shown;
  }

  std::string readToEnd() {
    std::string shown;
    while (readMore(shown)) {
    }
    return shown;
  }

  void press(const std::string& key) {
    ASSERT_EQ(write(master_, key.data(), key.size()), static_cast<ssize_t>(key.size()));
  }

  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  int wait() {
    exited_ = true;
    return exitStatus(pid_);
  }

  bool settingsRestored() {
    termios after{};
    tcgetattr(master_, &after);
    return sameSettings(before_, after);
  }

 private:
  static bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
  }

  // False once the terminal is closed, or after ten seconds with nothing to read.
  bool readMore(std::string& shown) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return false;
    char chunk[4096];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;
    shown.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios before_{};
};

TEST(ProgramAtTerminal, ShowsTheTranscriptAndWaitsForAnyKey) {
  const struct {
    const char* name;
    const char* key;
  } keys[] = {{"letter", "x"}, {"Enter", "\r"}, {"Ctrl-C", "\x03"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    AtTerminal terminal;
    EXPECT_EQ(terminal.readUntil(kPrompt), onTerminal(transcript()) + kPrompt);
    usleep(100000);
    EXPECT_TRUE(terminal.running());
    terminal.press(k.key);
    EXPECT_EQ(terminal.readToEnd(), "\r\n");
    EXPECT_EQ(terminal.wait(), 0);
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

TEST(ProgramAtTerminal, PromptsOnTheTerminalNotInRedirectedOutput) {
  std::string path = testing::TempDir() + "lampka-out-XXXXXX";
  const int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    AtTerminal terminal(path);
    EXPECT_EQ(terminal.readUntil(kPrompt), kPrompt);
    // The whole transcript has reached the file before the pause begins.
    EXPECT_EQ(readFile(path), transcript());
    terminal.press("q");
    EXPECT_EQ(terminal.readToEnd(), "\r\n");
    EXPECT_EQ(terminal.wait(), 0);
    EXPECT_TRUE(terminal.settingsRestored());
  }
  EXPECT_EQ(readFile(path), transcript());
  std::remove(path.c_str());
}

}  // namespace
