// Runs the built program as a user would, on POSIX hosts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill and sigaction are POSIX
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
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

// Words as exec takes them: pointers into `words`, ended by a null pointer.
std::vector<char*> pointersTo(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
  const std::vector<char*> args = pointersTo(argv);
  execv(args[0], args.data());
  _exit(127);
}

std::vector<std::string> lampka(std::vector<std::string> args = {}) {
  args.insert(args.begin(), LAMPKA_EXE);
  return args;
}

enum class Input { DevNull, Closed, PipeWithData };
enum class Output { Captured, Packets, DevFull, Closed, ReaderGone };

std::string killedBy(int signal) { return "signal " + std::to_string(signal); }
std::string stoppedBy(int signal) { return "stopped " + std::to_string(signal); }

struct Finished {
  std::string ended;                // "exit 0", or "signal 13"
  std::vector<std::string> writes;  // one per write, with Output::Packets
  std::string out;
  std::string err;
  std::string leftInPipe;
};

std::string howItEnded(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return "not waited for";
  if (WIFEXITED(raw)) return "exit " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) return killedBy(WTERMSIG(raw));
  return "unknown";
}

Finished run(const std::vector<std::string>& argv, Input input = Input::DevNull,
             Output output = Output::Captured) {
  int in[2], out[2], err[2];
  const bool packets = output == Output::Packets;
  if (pipe(in) != 0 || pipe(err) != 0) std::abort();
  if ((packets ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out) : pipe(out)) != 0) std::abort();
  if (output == Output::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  const std::string data = "some keys\nand lines\n";
  if (write(in[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  close(in[1]);

  const pid_t pid = fork();
  if (pid == 0) {
    if (input == Input::DevNull) openAs(0, "/dev/null", O_RDONLY);
    if (input == Input::PipeWithData) dup2(in[0], 0);
    if (input == Input::Closed) close(0);
    if (output == Output::Captured || packets || output == Output::ReaderGone) dup2(out[1], 1);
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
  if (out[0] >= 0) finished.writes = readsOf(out[0]);
  for (const std::string& chunk : finished.writes) finished.out += chunk;
  finished.err = drain(err[0]);
  finished.ended = howItEnded(pid);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  finished.leftInPipe = drain(in[0]);
  for (int fd : {in[0], out[0], err[0]}) {
    if (fd >= 0) close(fd);
  }
  return finished;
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
  const std::vector<std::string> sigpipeIgnored = {"/bin/sh", "-c", R"(trap '' PIPE && exec "$0")",
                                                   LAMPKA_EXE};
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
      {"output's reader gone, SIGPIPE ignored", sigpipeIgnored, Input::DevNull, Output::ReaderGone,
       "", kWriteError, "exit 1"},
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

// The processes that `argv` starts, with standard input /dev/null, seen by tracing it.
int processesStartedBy(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    openAs(0, "/dev/null", O_RDONLY);
    openAs(1, "/dev/null", O_WRONLY);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execOrDie(argv);  // stops at the exec, for the options below
  }
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFSTOPPED(raw)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  int started = 0;
  for (pid_t stopped; (stopped = waitpid(-1, &raw, __WALL)) > 0;) {
    if (!WIFSTOPPED(raw)) continue;
    const int event = raw >> 16;
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      ++started;
    }
    // A new process starts stopped; any other signal is passed on.
    const int signal = event == 0 && WSTOPSIG(raw) != SIGSTOP ? WSTOPSIG(raw) : 0;
    ptrace(PTRACE_CONT, stopped, nullptr, signal);
  }
  return started;
}

TEST(Program, StartsNoProcessOffATerminal) {
  ASSERT_GT(processesStartedBy({"/bin/sh", "-c", "/bin/true; exit"}), 0) << "the count sees none";
  EXPECT_EQ(processesStartedBy(lampka()), 0);
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// A stop or end of a child, as waitid reports it.
struct Change {
  int code;           // CLD_EXITED, CLD_KILLED, CLD_DUMPED or CLD_STOPPED
  int status;         // the exit status or the signal
  termios takenBack;  // the terminal's settings as the shell took the terminal back
};

// A change as text, so that a failed check says what happened.
std::string describe(std::optional<Change> change) {
  if (!change) return "still running";
  switch (change->code) {
    case CLD_EXITED:
      return "exit " + std::to_string(change->status);
    case CLD_KILLED:
    case CLD_DUMPED:
      return "signal " + std::to_string(change->status);
    case CLD_STOPPED:
      return "stopped " + std::to_string(change->status);
    default:
      return "unknown";
  }
}

// How the program is started at the terminal.
struct Job {
  std::vector<std::string> argv = lampka();
  bool foreground = true;
  bool controllingTerminal = true;
  bool tostop = false;       // background jobs stop when they write to the terminal
  bool lineEditor = false;   // the shell reads in a mode of its own meanwhile, as bash does
  std::vector<int> ignored;  // signals the job is started with ignored, as nohup does
  int input = -1;            // standard input comes from this, when set
  std::string outputFile;    // standard output goes here instead, when set
};

// A pseudo-terminal with a small job-control shell of its own, which runs the program
// as an interactive shell runs a job: in a process group of its own, handed the
// terminal while in the foreground, and taking it back when the job stops or ends.
// The test keeps the terminal's slave end open, so that it can see what was left unread.
class AtTerminal {
 public:
  explicit AtTerminal(const Job& job = {}) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    if (job.tostop) {
      termios settings{};
      tcgetattr(slave_, &settings);
      settings.c_lflag |= TOSTOP;
      tcsetattr(slave_, TCSANOW, &settings);
    }
    tcgetattr(slave_, &before_);
    editing_ = before_;
    if (job.lineEditor) {
      editing_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      tcsetattr(slave_, TCSANOW, &editing_);
    }
    int commands[2], events[2];
    if (pipe(commands) != 0 || pipe(events) != 0) std::abort();
    const std::vector<char*> argv = pointersTo(job.argv);
    shell_ = fork();
    if (shell_ == 0) {
      close(master_);
      close(commands[1]);
      close(events[0]);
      runShell(job, argv.data(), commands[0], events[1]);
    }
    close(commands[0]);
    close(events[1]);
    commands_ = commands[1];
    events_ = events[0];
    if (read(events_, &job_, sizeof job_) != sizeof job_) std::abort();
  }
  ~AtTerminal() {
    // The program and whatever it started; the unreaped job keeps the group's number.
    kill(-job_, SIGKILL);
    close(commands_);  // lets the shell end
    waitpid(shell_, nullptr, 0);
    for (int fd : {events_, master_, slave_}) {
      if (fd >= 0) close(fd);
    }
  }
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;

  // What the terminal shows until it shows `ending`, or until ten seconds pass with
  // nothing new.
  std::string readUntil(const std::string& ending) {
    std::string shown;
    while (!endsWith(shown, ending) && readMore(shown, 10000)) {
    }
    return shown;
  }

  // What the terminal shows until a fifth of a second passes with nothing new.
  std::string readRest() {
    std::string shown;
    while (readMore(shown, 200)) {
    }
    return shown;
  }

  // Each piece reaches the terminal `gapMs` after the one before, as a slow link,
  // a person or a key's auto-repeat sends them.
  void press(const std::vector<std::string>& pieces, int gapMs = 20) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) usleep(static_cast<useconds_t>(gapMs) * 1000);
      ASSERT_EQ(write(master_, pieces[i].data(), pieces[i].size()),
                static_cast<ssize_t>(pieces[i].size()));
    }
  }

  void signalJob(int signal) { kill(-job_, signal); }
  void signalProgram(int signal) { kill(job_, signal); }

  // What the shell does for `fg`.
  void bringToForeground() { command('f'); }
  // Has the shell report the stopped job's next change, leaving it where it is.
  void keepWatching() { command('w'); }

  // What a closed terminal window does.
  void hangUp() {
    close(master_);
    master_ = -1;
  }

  bool running() { return !changed(0); }

  // The job's next stop or end; nothing after `timeoutMs`.
  std::optional<Change> wait(int timeoutMs = 20000) {
    changed(timeoutMs);
    return status_;
  }

  bool settingsRestored() {
    termios after{};
    tcgetattr(slave_, &after);
    return sameSettings(before_, after);
  }

  // Whether the settings were as found already when the shell took the terminal back.
  bool settingsRestoredBeforeTheShellTookBack() {
    return status_ && sameSettings(before_, status_->takenBack);
  }

  // Whether the job left the settings as the shell had them while it read.
  bool settingsUntouchedInTheBackground() {
    return status_ && sameSettings(editing_, status_->takenBack);
  }

  // Bytes that the next reader of the terminal would get. A terminal in line mode
  // counts only whole lines, so this looks with line mode off.
  int unreadInput() {
    termios settings{};
    tcgetattr(slave_, &settings);
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    tcsetattr(slave_, TCSANOW, &raw);
    int n = -1;
    ioctl(slave_, FIONREAD, &n);
    tcsetattr(slave_, TCSANOW, &settings);
    return n;
  }

 private:
  // The shell: it owns the session whose controlling terminal the pseudo-terminal is,
  // and it lives until the test ends, so the terminal outlives the job.
  [[noreturn]] void runShell(const Job& job, char* const* argv, int commands, int events) {
    setsid();
    if (job.controllingTerminal && ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(126);
    signal(SIGTTOU, SIG_IGN);  // hands the terminal over while not in the foreground
    signal(SIGHUP, SIG_IGN);   // outlives a hang-up, to report how the job ended
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (job.foreground) tcsetpgrp(slave_, getpid());
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(sig, SIG_DFL);
      }
      for (int sig : job.ignored) signal(sig, SIG_IGN);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      for (int fd : {0, 1, 2}) dup2(slave_, fd);
      if (job.input >= 0) dup2(job.input, 0);
      if (!job.outputFile.empty()) openAs(1, job.outputFile.c_str(), O_WRONLY | O_TRUNC);
      for (int fd : {slave_, commands, events}) close(fd);
      execv(argv[0], argv);
      _exit(127);
    }
    setpgid(pid, pid);
    if (job.foreground) tcsetpgrp(slave_, pid);
    if (write(events, &pid, sizeof pid) != sizeof pid) _exit(1);
    // An ended job is left unreaped until the test ends, so that its process group's
    // number cannot pass to another process while the test may still signal it.
    for (;;) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
        _exit(1);
      }
      // Like bash, which keeps them as its own once a job has exited.
      tcsetpgrp(slave_, getpgrp());
      Change change{info.si_code, info.si_status, {}};
      tcgetattr(slave_, &change.takenBack);
      if (write(events, &change, sizeof change) != sizeof change) _exit(1);
      if (change.code != CLD_STOPPED) break;
      // Like bash, which puts its own settings back when a job stops.
      tcsetattr(slave_, TCSANOW, &before_);
      waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED);
      char command = 0;
      if (read(commands, &command, 1) != 1) break;
      if (command == 'f') {
        tcsetpgrp(slave_, pid);
        kill(-pid, SIGCONT);
      }
    }
    char ignored = 0;
    while (read(commands, &ignored, 1) > 0) {
    }
    waitpid(pid, nullptr, 0);
    _exit(0);
  }

  void command(char c) {
    status_.reset();
    ASSERT_EQ(write(commands_, &c, 1), 1);
  }

  bool changed(int timeoutMs) {
    if (status_) return true;
    pollfd ready{events_, POLLIN, 0};
    Change change{};
    if (poll(&ready, 1, timeoutMs) == 1 && read(events_, &change, sizeof change) == sizeof change) {
      status_ = change;
    }
    return status_.has_value();
  }

  static bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
  }

  bool readMore(std::string& shown, int timeoutMs) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1) return false;
    char chunk[4096];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;
    shown.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int commands_ = -1;
  int events_ = -1;
  std::optional<Change> status_;
  termios before_{};
  termios editing_{};  // the shell's, while it reads with the job in the background
};

// The whole transcript and then the prompt, as the terminal shows them.
void expectPrompt(AtTerminal& terminal, const std::string& before = onTerminal(transcript())) {
  EXPECT_EQ(terminal.readUntil(kPrompt), before + kPrompt);
}

// Checks that the pause waits, presses a key, and checks that the pause ends with its
// newline, the program with `status`, and that the terminal's settings are as found.
void expectWaitsForKey(AtTerminal& terminal, const std::string& status = "exit 0",
                       const std::vector<std::string>& key = {"x"}, int gapMs = 20) {
  usleep(100000);
  EXPECT_TRUE(terminal.running());
  terminal.press(key, gapMs);
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  EXPECT_EQ(describe(terminal.wait()), status);
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_TRUE(terminal.settingsRestored());
}

// Lines of about 200 bytes, the last of them a command, as one paste brings them.
const std::string kPaste = [] {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "echo line " + std::to_string(i) + " of a paste\r";
  return text + "touch pasted\r";
}();

// A key ends the pause whole: no byte of it is left for the shell that reads next.
TEST(ProgramAtTerminal, ShowsTheTranscriptAndTakesAnyKeyWhole) {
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
      {"held key", std::vector<std::string>(120, "x"), 30},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    AtTerminal terminal;
    expectPrompt(terminal);
    expectWaitsForKey(terminal, "exit 0", k.pieces, k.gapMs);
    EXPECT_EQ(terminal.unreadInput(), 0);
  }
}

// A key pressed once the pause has ended is the next program's.
TEST(ProgramAtTerminal, LeavesAKeyPressedHalfASecondLaterForTheShell) {
  AtTerminal terminal;
  expectPrompt(terminal);
  terminal.press({"x", "y"}, 500);
  // The terminal, in line mode again, echoes the second key.
  EXPECT_EQ(terminal.readUntil("\r\ny"), "\r\ny");
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.unreadInput(), 1);
}

// The shell that reads after lampka runs none of a paste that ended the pause.
TEST(ProgramAtTerminal, LeavesNothingOfAPasteForTheShell) {
  std::string folder = testing::TempDir() + "lampka-paste-XXXXXX";
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  Job job;
  job.argv = {"/bin/sh", "-c", R"(cd "$1" && "$0" && while read -r line; do eval "$line"; done)",
              LAMPKA_EXE, folder};
  AtTerminal terminal(job);
  expectPrompt(terminal);
  terminal.press({kPaste});
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  terminal.press({"\x04"});  // ends the shell's input
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  const std::string pasted = folder + "/pasted";
  EXPECT_FALSE(std::ifstream(pasted)) << "the pasted command ran";
  std::remove(pasted.c_str());
  rmdir(folder.c_str());
}

// Signals lampka was started with ignored stay ignored, and Ctrl-C is a key anyway.
TEST(ProgramAtTerminal, GoesOnIgnoringWhatItWasStartedToIgnore) {
  const struct {
    const char* name;
    std::vector<int> ignored;  // and sent while it waits
    std::string key;
  } cases[] = {
      {"INT, then Ctrl-C", {SIGINT}, "\x03"},
      {"HUP and TERM", {SIGHUP, SIGTERM}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.ignored = c.ignored;
    AtTerminal terminal(job);
    expectPrompt(terminal);
    for (int signal : c.ignored) terminal.signalJob(signal);
    expectWaitsForKey(terminal, "exit 0", {c.key});
  }
}

// However it is ended from outside while it waits, it puts the terminal back and ends
// its line first, then ends of that signal, so that its caller sees how it ended. The
// test's shell, like dash, keeps the settings it finds when it takes the terminal back.
TEST(ProgramAtTerminal, PutsTheTerminalBackWhenEndedFromOutside) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    int signal;
    bool toProgramOnly;  // rather than to the job's process group
    std::string status;
  } ends[] = {
      // timeout ends its command as it would at the time limit.
      {"timeout", {"/usr/bin/timeout", "60", LAMPKA_EXE}, SIGALRM, true, "exit 124"},
      {"timeout --foreground",
       {"/usr/bin/timeout", "--foreground", "60", LAMPKA_EXE},
       SIGALRM,
       true,
       "exit 124"},
      {"TERM", lampka(), SIGTERM, false, killedBy(SIGTERM)},
      {"TERM to lampka alone", lampka(), SIGTERM, true, killedBy(SIGTERM)},
      {"HUP", lampka(), SIGHUP, false, killedBy(SIGHUP)},
      {"INT", lampka(), SIGINT, false, killedBy(SIGINT)},
      {"QUIT", lampka(), SIGQUIT, false, killedBy(SIGQUIT)},
      {"USR1", lampka(), SIGUSR1, false, killedBy(SIGUSR1)},
      {"ALRM", lampka(), SIGALRM, false, killedBy(SIGALRM)},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    Job job;
    job.argv = end.argv;
    AtTerminal terminal(job);
    expectPrompt(terminal);
    if (end.toProgramOnly) {
      terminal.signalProgram(end.signal);
    } else {
      terminal.signalJob(end.signal);
    }
    EXPECT_EQ(describe(terminal.wait()), end.status);
    EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
    EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
  }
}

// KILL cannot be caught: lampka ends at once, and nothing of it reads on.
TEST(ProgramAtTerminal, LeavesNothingReadingTheTerminalWhenKilled) {
  AtTerminal terminal;
  expectPrompt(terminal);
  terminal.signalProgram(SIGKILL);
  EXPECT_EQ(describe(terminal.wait()), killedBy(SIGKILL));
  terminal.press({"ls\r"});
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_EQ(terminal.unreadInput(), 3);
}

// Ctrl-Z is a key, but a stop from outside stops it like any job: TSTP with the
// terminal put back first, STOP, which cannot be caught, leaving the shell to put
// its own settings back, as bash does. In the foreground again, it prompts again on
// a line of its own and takes one key.
TEST(ProgramAtTerminal, PromptsAgainWhenContinuedAfterAStop) {
  const struct {
    const char* name;
    int signal;
    bool putsBack;  // the terminal, and ends the prompt's line, before it stops
  } stops[] = {
      {"TSTP", SIGTSTP, true},
      {"STOP", SIGSTOP, false},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    AtTerminal terminal;
    expectPrompt(terminal);
    terminal.signalJob(stop.signal);
    EXPECT_EQ(describe(terminal.wait()), stoppedBy(stop.signal));
    EXPECT_EQ(terminal.settingsRestoredBeforeTheShellTookBack(), stop.putsBack);

    terminal.bringToForeground();
    // The prompt's line is ended, before the stop or after it.
    expectPrompt(terminal, "\r\n");
    expectWaitsForKey(terminal);
  }
}

// Like any job that needs the terminal, a background run stops before it changes
// anything, and pauses once it is brought to the foreground. It puts back the
// settings it finds there, not the ones the shell's line editor had meanwhile.
TEST(ProgramAtTerminal, StopsInTheBackgroundThenPausesInTheForeground) {
  Job job;
  job.foreground = false;
  job.lineEditor = true;
  AtTerminal terminal(job);
  EXPECT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  EXPECT_TRUE(terminal.settingsUntouchedInTheBackground());
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));

  terminal.bringToForeground();
  expectPrompt(terminal, "");
  expectWaitsForKey(terminal);
}

// Before the pause, lampka handles no signal: TERM ends it at once.
TEST(ProgramAtTerminal, EndsOfTermDuringTheTranscript) {
  Job job;
  job.foreground = false;
  job.tostop = true;  // so that its first write stops it
  AtTerminal terminal(job);
  EXPECT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  terminal.signalJob(SIGTERM);
  terminal.signalJob(SIGCONT);
  terminal.keepWatching();
  EXPECT_EQ(describe(terminal.wait()), killedBy(SIGTERM));
  EXPECT_EQ(terminal.readRest(), "");
  EXPECT_TRUE(terminal.settingsRestored());
}

// A hang-up ends the wait: the terminal's reads find its end.
TEST(ProgramAtTerminal, EndsWhenTheTerminalHangsUp) {
  AtTerminal terminal;
  expectPrompt(terminal);
  terminal.hangUp();
  // A pause that kept waiting would still be running.
  EXPECT_EQ(describe(terminal.wait(2000)), "exit 0");
}

// Everything happens at the controlling terminal, whatever standard input is.
TEST(ProgramAtTerminal, LeavesAnotherTerminalOnStandardInputAlone) {
  int otherMaster = -1, otherSlave = -1;
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  termios before{}, after{};
  tcgetattr(otherSlave, &before);
  {
    Job job;
    job.input = otherSlave;
    AtTerminal terminal(job);
    expectPrompt(terminal);
    expectWaitsForKey(terminal);
  }
  tcgetattr(otherSlave, &after);
  EXPECT_TRUE(sameSettings(before, after));
  close(otherMaster);
  close(otherSlave);
}

// With no controlling terminal there is no one to ask, so it is as if there were no terminal.
TEST(ProgramAtTerminal, DoesNotPauseWithoutAControllingTerminal) {
  Job job;
  job.controllingTerminal = false;
  AtTerminal terminal(job);
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));
  EXPECT_TRUE(terminal.settingsRestored());
  EXPECT_EQ(terminal.unreadInput(), 0);
}

TEST(ProgramAtTerminal, StillPausesAfterAFailedWrite) {
  Job job;
  job.outputFile = "/dev/full";
  AtTerminal terminal(job);
  expectPrompt(terminal, onTerminal(kWriteError));
  expectWaitsForKey(terminal, "exit 1");
}

TEST(ProgramAtTerminal, PromptsOnTheTerminalNotInRedirectedOutput) {
  std::string path = testing::TempDir() + "lampka-out-XXXXXX";
  const int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    Job job;
    job.outputFile = path;
    AtTerminal terminal(job);
    expectPrompt(terminal, "");
    // The whole transcript has reached the file before the pause begins.
    EXPECT_EQ(readFile(path), transcript());
    expectWaitsForKey(terminal, "exit 0", {"q"});
  }
  EXPECT_EQ(readFile(path), transcript());
  std::remove(path.c_str());
}

}  // namespace
