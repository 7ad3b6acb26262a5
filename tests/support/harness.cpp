/*
 * Runs commands as child processes with chosen input, output, signals and terminal, and reports
 * what they wrote and how they ended. run() works on pipes and sockets, while AtTerminal forks a
 * small shell on a pseudo-terminal, which in turn forks the job. The test sends that shell
 * one-byte commands through one pipe and reads from another the job's pid, then one Change for
 * each stop or end. The test process keeps the terminal settings it expects and moves them on as
 * the shell would, so runShell(), command() and changed() must stay in step.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill and sigaction are POSIX
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
// openpty: the C library's on Linux, libutil's elsewhere.
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>  // macOS, OpenBSD, NetBSD
#else
#include <libutil.h>  // FreeBSD
#endif
#ifdef LAMPKA_LINUX_CHECKS
#include <sys/ptrace.h>
#endif

#include <time.h>  // NOLINT(modernize-deprecated-headers): nanosleep is POSIX, not C++

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Whether `fd` can be read within `timeoutMs`. select(), not poll(): macOS's poll does
// not work on terminals. The test's descriptors are all below FD_SETSIZE.
bool readable(int fd, int timeoutMs) {
  // End of file also counts as readable, so a caller still has to look at what read() returns. An
  // interrupted or failed select() counts as nothing to read. 2500 ms becomes 2 s and 500000 µs.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval limit{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
  return select(fd + 1, &set, nullptr, nullptr, &limit) == 1;
}

// Keeps the reads apart, and stops at end of file or at the first error. On a blocking pipe that
// means waiting until no process holds the write end.
std::vector<std::string> readsOf(int fd) {
  std::vector<std::string> reads;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0)
    reads.emplace_back(chunk, static_cast<std::size_t>(n));
  return reads;
}

// Each read of a datagram socket returns exactly one write of the other side. Such a
// socket has no end: it is read until `pid` has ended, which sets `status`, and then
// until nothing is left.
std::vector<std::string> datagramsOf(int fd, pid_t pid, int& status) {
  std::vector<std::string> reads;
  char chunk[65536];
  // The process is asked about only after 50 ms of silence. Once it has ended, the loop still
  // looks again without waiting, for what was written between the last look and the end.
  for (bool ended = false;;) {
    if (readable(fd, ended ? 0 : 50)) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) reads.emplace_back(chunk, static_cast<std::size_t>(n));
    } else if (ended) {
      return reads;
    } else {
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
  }
}

// What waitpid's `status` says, in the terms of waitid's si_code and si_status.
Change changeOf(int status) {
  // The two empty settings are for runShell(), which fills them in; run() uses just the code and
  // the status.
  if (WIFSTOPPED(status)) return {CLD_STOPPED, WSTOPSIG(status), {}, {}};
  if (WIFSIGNALED(status)) return {CLD_KILLED, WTERMSIG(status), {}, {}};
  return {CLD_EXITED, WEXITSTATUS(status), {}, {}};
}

std::string drain(int fd) {
  std::string text;
  for (const std::string& chunk : readsOf(fd)) text += chunk;
  return text;
}

// If `target` is closed, open() may return that very number. Then there is nothing to move, and
// closing the descriptor would undo the work.
void openAs(int target, const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

// Words as exec takes them: pointers into `words`, ended by a null pointer.
std::vector<char*> pointersTo(const std::vector<std::string>& words) {
  // The pointers stay valid only while `words` lives unchanged. The const_cast is for exec's
  // signature, which takes char* but does not write to the strings.
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// argv[0] must be a path, as execv does not search PATH. _exit keeps the forked copy of the test
// from flushing stdio buffers and running exit handlers that belong to the parent.
[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
  const std::vector<char*> args = pointersTo(argv);
  execv(args[0], args.data());
  _exit(127);
}

// The size is checked first, since the subtraction is unsigned and would wrap on a shorter text.
// An empty ending matches at once.
bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Adds what `fd` has to `shown`; false when nothing comes within `timeoutMs`.
bool readMore(int fd, std::string& shown, int timeoutMs) {
  if (!readable(fd, timeoutMs)) return false;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  shown.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// When a signal interrupts it, nanosleep stores the time left in `rest`, so the next round sleeps
// just the remainder.
void pauseFor(int ms) {
  timespec rest{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// The limit counts tries with a pause of 1 ms between them, so a slow condition makes the wait
// longer than `timeoutMs`. The check after the loop covers the last pause, and with a limit of 0
// it is the one check made.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  for (int ms = 0; ms < timeoutMs; ++ms) {
    if (condition()) return true;
    pauseFor(1);
  }
  return condition();
}

void openTerminal(int& master, int& slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Ignored signals and the signal mask survive an exec, so without this the command would inherit
// those of the process that forked it, such as the SIGTTOU and SIGHUP that runShell() ignores.
// SIGKILL and SIGSTOP refuse the change, which does no harm.
void resetForExec(const std::vector<int>& ignored, const std::vector<int>& blocked) {
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  for (int sig : ignored) signal(sig, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : blocked) sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

// Gives the text as a terminal with the usual output processing shows it: "a\nb" becomes "a\r\nb".
std::string onTerminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// Exit status 3 gives "exit 3". A death by signal reads the same with or without a core dump.
std::string describe(int code, int status) {
  switch (code) {
    case CLD_EXITED:
      return "exit " + std::to_string(status);
    case CLD_KILLED:
    case CLD_DUMPED:
      return killedBy(status);
    case CLD_STOPPED:
      return stoppedBy(status);
    default:
      return "unknown change " + std::to_string(code);
  }
}

std::string killedBy(int signal) { return "signal " + std::to_string(signal); }
std::string stoppedBy(int signal) { return "stopped " + std::to_string(signal); }

// Compares field by field, as the structure may hold padding. The speeds go through their
// accessors because where they are stored differs between systems.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Without ICRNL the Enter key arrives as "\r". VMIN 1 and VTIME 0 make a read wait for one byte,
// with no timer.
termios lineEditorSettings(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_lflag |= ISIG;
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

Finished run(const std::vector<std::string>& argv, Input input, Output output) {
  int in[2], out[2], err[2];
  const bool packets = output == Output::Packets;
  if (pipe(in) != 0 || pipe(err) != 0) std::abort();
  if ((packets ? socketpair(AF_UNIX, SOCK_DGRAM, 0, out) : pipe(out)) != 0) std::abort();
  // With no reader left, the command's writes raise SIGPIPE or fail with EPIPE. The -1 tells the
  // later steps that there is nothing to read or close.
  if (output == Output::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  // These 20 bytes fit in the pipe's buffer, so the write cannot block although nobody reads yet.
  // Closing the write end before the fork lets the command find end of file after them.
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
    // Numbers up to 2 are skipped: they are the command's own standard streams by now, or the -1
    // of a closed end.
    for (int fd : {in[0], out[0], out[1], err[0], err[1]}) {
      if (fd > 2) close(fd);
    }
    execOrDie(argv);
  }
  // While the parent held these write ends, the reads below would never come to an end of file.
  close(out[1]);
  close(err[1]);
  Finished finished;
  int status = 0;
  bool waited = false;
  if (packets) {
    // datagramsOf() has already reaped the process, so a second waitpid for it would fail.
    finished.writes = datagramsOf(out[0], pid, status);
    waited = true;
  } else if (out[0] >= 0) {
    finished.writes = readsOf(out[0]);
  }
  for (const std::string& chunk : finished.writes) finished.out += chunk;
  finished.err = drain(err[0]);
  if (!waited) waited = waitpid(pid, &status, 0) == pid;
  const Change change = changeOf(status);
  finished.ended = waited ? describe(change.code, change.status) : "not waited for";
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  // With PipeWithData this is what the command did not read; with the other inputs nobody reads
  // the pipe and all 20 bytes are still there.
  finished.leftInPipe = drain(in[0]);
  for (int fd : {in[0], out[0], err[0]}) {
    if (fd >= 0) close(fd);
  }
  return finished;
}

#ifdef LAMPKA_LINUX_CHECKS
// Counts forks, vforks and clones, threads included, by the command and its descendants, which are
// traced from their start with the same options. Returns -1 if the command never reaches its first
// stop, as when the exec fails.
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
  // Waits for any child until none is left, so it would also collect other children of the caller.
  // __WALL includes those made by clone without SIGCHLD.
  for (pid_t stopped; (stopped = waitpid(-1, &raw, __WALL)) > 0;) {
    if (!WIFSTOPPED(raw)) continue;
    // ptrace puts the event above the usual 16 bits of the status: a fork reports 0x1057f, which
    // gives 1, PTRACE_EVENT_FORK. A plain signal stop gives 0.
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

#endif

// The command must write "r" once it is ready, and the signal's number with a newline when the
// signal arrives. For signal 10 the whole output has to be "r10\n"; other text, silence or an
// early end gives false.
bool signalReaches(const std::vector<std::string>& argv, int signal) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    openAs(0, "/dev/null", O_RDONLY);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execOrDie(argv);
  }
  close(out[1]);
  std::string echoed;
  bool reached = false;
  // An emulator refuses at once a signal that the host has no number for, as qemu
  // does the MIPS real-time signals past the host's 64: no echo is awaited then.
  if (readMore(out[0], echoed, 10000) && echoed == "r" && kill(pid, signal) == 0) {
    std::string line = std::to_string(signal);
    line.insert(0, 1, 'r');  // g++ 12 sees a false overlap in "r" + ... at C++20
    line += '\n';
    while (!endsWith(echoed, "\n") && readMore(out[0], echoed, 2000)) {
    }
    reached = echoed == line;
  }
  // The process has not been waited for yet, so its number cannot belong to another one, even if
  // it has already ended.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return reached;
}

std::string describe(const std::optional<Change>& change) {
  return change ? describe(change->code, change->status) : "still running";
}

AtTerminal::AtTerminal(const Job& job)
    : shellTakesBack_(!job.supervised), readline_(job.readline), keepsSettings_(job.keepsSettings) {
  openTerminal(master_, slave_);
  termios settings{};
  tcgetattr(slave_, &settings);
  if (job.tostop) settings.c_lflag |= TOSTOP;
  settings.c_iflag |= job.inputFlags;
  settings.c_lflag &= ~job.localFlagsOff;
  tcsetattr(slave_, TCSANOW, &settings);
  // before_ holds the shell's own settings and expected_ what the terminal should have once the
  // job lets go of it. They differ here only when the job starts under a line editor.
  before_ = settings;
  if (job.lineEditor) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(slave_, TCSANOW, &settings);
  }
  expected_ = settings;
  int out[2] = {-1, -1};
  if (job.output == Job::Out::Pipe && pipe(out) != 0) std::abort();
  if (job.output == Job::Out::Socket && socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0) {
    std::abort();
  }
  int commands[2], events[2];
  // `commands` carries single bytes to the shell; `events` carries the pid and then whole Change
  // structures back.
  if (pipe(commands) != 0 || pipe(events) != 0) std::abort();
  press({job.typedAhead});
  // The terminal echoes what it takes in as it gets to it: once it has it all, the
  // echo is out before anything the job writes.
  const auto typed = static_cast<int>(job.typedAhead.size());
  if (typed > 0) waitFor([this, typed] { return measureUnreadInput() == typed; }, 2000);
  const std::vector<char*> argv = pointersTo(job.argv);
  // The shell gets a copy of the members as they are now. Later changes to them in the test do not
  // reach it, nor do its own reach the test.
  shell_ = fork();
  if (shell_ == 0) {
    // The shell must not keep the test's ends: with commands[1] open it would never see the
    // commands end, and with master_ open hangUp() would not hang up the terminal.
    for (int fd : {master_, commands[1], events[0], out[0]}) {
      if (fd >= 0) close(fd);
    }
    runShell(job, argv.data(), commands[0], events[1], out[1]);
  }
  for (int fd : {commands[0], events[1], out[1]}) {
    if (fd >= 0) close(fd);
  }
  commands_ = commands[1];
  events_ = events[0];
  output_ = out[0];
  // Blocks until the shell has put the job in its group and, if asked, in the foreground. A shell
  // that failed before that closes the pipe, and the short read aborts the test.
  if (read(events_, &job_, sizeof job_) != sizeof job_) std::abort();
}

AtTerminal::~AtTerminal() {
  // The program and whatever it started, which keeps the group's number while it lives.
  kill(-job_, SIGKILL);
  close(commands_);  // lets the shell end
  waitpid(shell_, nullptr, 0);
  for (int fd : {events_, master_, slave_, output_}) {
    if (fd >= 0) close(fd);
  }
}

// The 3 s limit applies to each silence, not to the whole wait. The ending counts only as the very
// last text read so far; on a timeout the text so far is returned.
std::string AtTerminal::readUntil(const std::string& ending) {
  std::string shown;
  while (!endsWith(shown, ending) && readMore(master_, shown, 3000)) {
  }
  return shown;
}

std::string AtTerminal::readRest() {
  std::string shown;
  while (readMore(master_, shown, 200)) {
  }
  return shown;
}

std::string AtTerminal::readFor(int ms) {
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and the loop would spin; one
    // more millisecond prevents that.
    readMore(master_, shown, static_cast<int>(left.count()) + 1);
  }
  return shown;
}

// Returns the longest real gap between two writes in ms, which a busy machine can stretch beyond
// `gapMs`. A single piece gives 0.
int AtTerminal::press(const std::vector<std::string>& pieces, int gapMs) {
  std::chrono::steady_clock::duration longest{};
  auto last = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) pauseFor(gapMs);
    if (write(master_, pieces[i].data(), pieces[i].size()) !=
        static_cast<ssize_t>(pieces[i].size())) {
      std::abort();
    }
    const auto now = std::chrono::steady_clock::now();
    if (i > 0) longest = std::max(longest, now - last);
    last = now;
  }
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count());
}

// signalJob reaches the whole process group, signalProgram just the process the shell started.
void AtTerminal::signalJob(int signal) { kill(-job_, signal); }
void AtTerminal::signalProgram(int signal) { kill(job_, signal); }

#ifdef LAMPKA_LINUX_CHECKS
std::vector<pid_t> childrenOf(pid_t pid) {
  const std::string task = std::to_string(pid);
  std::ifstream file("/proc/" + task + "/task/" + task + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; file >> child;) children.push_back(child);
  return children;
}

// "7 (a b) S 1" gives 'S'. A process that is gone gives '-'.
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '-';
  const std::size_t end = line.rfind(')');  // after the name, which may hold spaces
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '-';
}

bool AtTerminal::signalChild(int signal) {
  const std::vector<pid_t> children = childrenOf(job_);
  return !children.empty() && kill(children[0], signal) == 0;
}

bool AtTerminal::childStopped() const {
  const std::vector<pid_t> children = childrenOf(job_);
  return !children.empty() && stateOf(children[0]) == 'T';
}
#endif

void AtTerminal::bringToForeground() {
  if (readline_) expected_ = before_;  // put back to run `fg`
  command('f');
}
void AtTerminal::continueInTheBackground() {
  if (readline_) expected_ = lineEditorSettings(before_);
  command('b');
}
void AtTerminal::takeTerminal() { command('t'); }
// The shell has no action for 'w'. Its use is in command(), which forgets the last change so that
// the next wait looks for a new one.
void AtTerminal::keepWatching() { command('w'); }

void AtTerminal::killStopped(int signal) {
  // A stopped process acts on a signal it can catch only after it continues, so the signal is left
  // pending first and SIGCONT then lets it take effect.
  signalJob(signal);
  signalJob(SIGCONT);
  keepWatching();
}

void AtTerminal::changeShellSettings(const termios& settings) {
  tcsetattr(slave_, TCSANOW, &settings);
  before_ = settings;
  expected_ = settings;
}

// `change` is called twice, on the real settings and on the expected ones, so it should set fixed
// values and not depend on the call before.
void AtTerminal::changeWhileItRuns(const std::function<void(termios&)>& change) {
  termios now{};
  tcgetattr(slave_, &now);
  change(now);
  tcsetattr(slave_, TCSANOW, &now);
  change(expected_);
}

void AtTerminal::holdOutput(bool hold) { tcflow(slave_, hold ? TCOOFF : TCOON); }

void AtTerminal::hangUp() {
  close(master_);
  master_ = -1;
}

// A stop counts as a change too, so this stays false after one until the next command to the
// shell.
bool AtTerminal::pollRunning() { return !changed(0); }

// Signal 0 only asks whether the group exists. Another error, such as EPERM, means that it does.
bool AtTerminal::jobGone() const { return kill(-job_, 0) != 0 && errno == ESRCH; }

#ifdef LAMPKA_LINUX_CHECKS
bool AtTerminal::stopped() const { return stateOf(job_) == 'T'; }
#endif

#ifdef LAMPKA_LINUX_CHECKS
bool AtTerminal::hasTimer() const {
  std::ifstream timers("/proc/" + std::to_string(job_) + "/timers");
  std::string line;
  return static_cast<bool>(std::getline(timers, line));
}

long AtTerminal::cpuTicks() const {
  std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the name, which may hold spaces, in brackets: the state is the 3rd field,
  // user and system time the 14th and 15th. Nothing to read once it is gone.
  const std::size_t name = text.rfind(')');
  if (name == std::string::npos || name + 2 > text.size()) return -1;
  std::istringstream fields(text.substr(name + 2));
  std::string field;
  // The text now starts at field 3, so eleven words, fields 3 to 13, are skipped before the user
  // time.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  long user = 0, system = 0;
  return fields >> user >> system ? user + system : -1;
}

long AtTerminal::wakeUps() const {
  std::ifstream status("/proc/" + std::to_string(job_) + "/status");
  for (std::string line; std::getline(status, line);) {
    const std::string field = "voluntary_ctxt_switches:";
    // The name must stand at the start of the line, or "nonvoluntary_ctxt_switches:" would match
    // as well.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}
#endif

std::optional<Change> AtTerminal::wait(int timeoutMs) {
  changed(timeoutMs);
  return status_;
}

bool AtTerminal::settingsRestored() {
  termios after{};
  tcgetattr(slave_, &after);
  return sameSettings(expected_, after);
}

// Compares two snapshots: the settings the shell found before it changed them, and those expected
// before changed() moved expected_ on. False while no change is known.
bool AtTerminal::settingsRestoredBeforeTheShellTookBack() {
  return status_ && sameSettings(expectedAtChange_, status_->takenBack);
}

// A terminal in line mode counts only whole lines, so this looks with line mode off.
int AtTerminal::measureUnreadInput() {
  termios settings{};
  tcgetattr(slave_, &settings);
  termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // TCSANOW keeps the unread input, which TCSAFLUSH would discard. The old settings are written
  // back whole, so a change the job makes in between would be lost.
  tcsetattr(slave_, TCSANOW, &raw);
  int n = -1;
  ioctl(slave_, FIONREAD, &n);
  tcsetattr(slave_, TCSANOW, &settings);
  return n;
}

termios AtTerminal::settings() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

std::string AtTerminal::output() {
  std::string written;
  if (output_ >= 0) {
    while (readMore(output_, written, 3000)) {
    }
  }
  return written;
}

// The shell lives until the test ends, so the terminal outlives the job. It owns the
// session whose controlling terminal the pseudo-terminal is; an orphaned job owns it
// instead, and the shell, outside that session, only watches it.
void AtTerminal::runShell(const Job& job, char* const* argv, int commands, int events, int output) {
  const bool shellsTerminal = job.controllingTerminal && !job.orphaned;
  // Only a session leader without a controlling terminal can take one, so this comes before
  // TIOCSCTTY.
  setsid();
  if (shellsTerminal && ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(126);
  signal(SIGTTOU, SIG_IGN);  // hands the terminal over while not in the foreground
  signal(SIGHUP, SIG_IGN);   // outlives a hang-up, to report how the job ended
  const pid_t pid = fork();
  if (pid == 0) {
    if (job.orphaned) {
      setsid();
      if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(126);
    } else {
      // Both this process and the shell set the group and the foreground, so neither the exec nor
      // the pid's report comes before them. The inherited SIGTTOU setting lets tcsetpgrp work from
      // the background, hence resetForExec() comes later.
      setpgid(0, 0);
      if (job.foreground) tcsetpgrp(slave_, getpid());
    }
    resetForExec(job.ignored, job.blocked);
    for (int fd : {0, 1, 2}) dup2(slave_, fd);
    if (job.input >= 0) dup2(job.input, 0);
    if (output >= 0) dup2(output, 1);
    if (job.output == Job::Out::File) openAs(1, job.outputFile.c_str(), O_WRONLY | O_TRUNC);
    if (job.output == Job::Out::Closed) close(1);
    for (int fd : {slave_, commands, events, output}) {
      if (fd > 2) close(fd);
    }
    if (job.openDescriptors > 0) {
      rlimit files{};
      getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
      for (int i = 0; i < job.openDescriptors && dup(0) >= 0; ++i) {
      }
    }
    execv(argv[0], argv);
    _exit(127);
  }
  // Otherwise the test would never find the end of the job's output while the shell lives.
  if (output >= 0) close(output);
  if (!job.orphaned) {
    setpgid(pid, pid);
    if (job.foreground) tcsetpgrp(slave_, pid);
  }
  if (write(events, &pid, sizeof pid) != sizeof pid) _exit(1);
  for (;;) {
    int status = 0;
    // WNOHANG lets the loop watch the job and the commands in turn; the 2 ms wait for a command
    // sets its pace.
    const pid_t changed = waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (changed < 0) _exit(1);
    if (changed == pid) {
      Change change = changeOf(status);
      const bool takesBack = change.code != CLD_STOPPED || !job.supervised;
      if (shellsTerminal && takesBack) tcsetpgrp(slave_, getpgrp());
      // Must come before the shell writes settings of its own, as it records what the job left
      // behind.
      tcgetattr(slave_, &change.takenBack);
      // Like bash, which puts its own settings back when a job stops.
      if (change.code == CLD_STOPPED && takesBack && !job.keepsSettings) {
        tcsetattr(slave_, TCSANOW, &before_);
      }
      if (job.readline && takesBack) {
        termios now{};
        tcgetattr(slave_, &now);
        const termios editing = lineEditorSettings(now);
        tcsetattr(slave_, TCSANOW, &editing);
      }
      tcgetattr(slave_, &change.left);
      if (write(events, &change, sizeof change) != sizeof change) _exit(1);
      // The job has been reaped, so another waitpid would fail. Later commands are read and
      // dropped below until the test closes the pipe.
      if (change.code != CLD_STOPPED) break;
      continue;
    }
    if (!readable(commands, 2)) continue;
    char command = 0;
    if (read(commands, &command, 1) != 1) break;
    // The line editor puts the shell's settings back to run `fg` or `bg`.
    if (job.readline && (command == 'f' || command == 'b')) tcsetattr(slave_, TCSANOW, &before_);
    // The foreground is handed over before SIGCONT; a job that woke in the background would be
    // stopped again when it read the terminal.
    if (command == 'f' && shellsTerminal) tcsetpgrp(slave_, pid);
    if (command == 't' && shellsTerminal) tcsetpgrp(slave_, getpgrp());
    if (command == 'f' || command == 'b') kill(-pid, SIGCONT);
    if (job.readline && command == 'b') {
      const termios editing = lineEditorSettings(before_);
      tcsetattr(slave_, TCSANOW, &editing);
    }
  }
  char ignored = 0;
  while (read(commands, &ignored, 1) > 0) {
  }
  _exit(0);
}

void AtTerminal::command(char c) {
  // Cleared before the shell can act, so that the next wait does not return the change from before
  // the command.
  status_.reset();
  if (write(commands_, &c, 1) != 1) std::abort();
}

bool AtTerminal::changed(int timeoutMs) {
  // A known change is kept until the next command; later ones wait in the pipe.
  if (status_) return true;
  Change change{};
  if (readable(events_, timeoutMs) && read(events_, &change, sizeof change) == sizeof change) {
    status_ = change;
    expectedAtChange_ = expected_;
    // Follows `takesBack` in runShell(): a supervised job that stops leaves the terminal and the
    // expected settings as they are.
    const bool takenBack = change.code != CLD_STOPPED || shellTakesBack_;
    // which the shell has put back, or set to read its next line
    if (change.code == CLD_STOPPED && takenBack && !keepsSettings_) expected_ = before_;
    if (readline_ && takenBack) expected_ = change.left;
  }
  return status_.has_value();
}
