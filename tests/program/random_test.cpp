// Seeded random sequences of what may happen to a waiting lampka at a real shell,
// dash and bash: keys, signals, stops, fg and bg, other programs' changes to the
// settings, another process taking the terminal, output held. After each sequence it
// checks the rules: the settings as the shell's own and lampka's rules leave them,
// the status of the first ending signal, no prompt while stopped, at most one prompt
// each time line mode was put back, and no lampka left running. A failure names the
// seed and the sequence; LAMPKA_SEED=n replays that one sequence.
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
namespace {

const std::string kShellPrompt = "PROMPT> ";

// A real interactive shell at a pseudo-terminal of its own, which the test types at.
class RealShell {
 public:
  explicit RealShell(const std::string& shell) {
    openTerminal(master_, slave_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) dup2(slave_, fd);
      for (int fd : {master_, slave_}) close(fd);
      resetForExec();
      const char* env[] = {"PATH=/usr/bin:/bin", "TERM=dumb",    "HOME=/tmp",
                           "HISTFILE=/dev/null", "PS1=PROMPT> ", nullptr};
      if (shell == "bash") {
        execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr, env);
      } else {
        execle("/bin/dash", "dash", "-i", nullptr, env);
      }
      _exit(127);
    }
  }
  ~RealShell() {
    kill(-pid_, SIGKILL);  // the shell's own group
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(master_);
    close(slave_);
  }
  RealShell(const RealShell&) = delete;
  RealShell& operator=(const RealShell&) = delete;

  void type(const std::string& text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
  }
  // Reads until what was shown since `from` matches `pattern`, for `timeoutMs` at most.
  bool readUntil(const std::regex& pattern, std::size_t from, int timeoutMs) {
    return waitFor(
        [&] {
          readAvailable();
          return std::regex_search(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end(),
                                   pattern);
        },
        timeoutMs);
  }
  void readAvailable() {
    char chunk[4096];
    for (ssize_t n; (n = read(master_, chunk, sizeof chunk)) > 0;) {
      shown.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Runs `line` at the shell and waits for its prompt again.
  bool run(const std::string& line) {
    const std::size_t from = shown.size();
    type(line + "\r");
    return readUntil(std::regex(R"(\n)" + kShellPrompt + "$"), from, 5000);
  }
  pid_t pid() const { return pid_; }
  pid_t foreground() const { return tcgetpgrp(master_); }
  termios settings() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  void setSettings(const termios& settings) { tcsetattr(slave_, TCSANOW, &settings); }
  void holdOutput(bool hold) { tcflow(slave_, hold ? TCOOFF : TCOON); }
  void start() {
    fcntl(master_, F_SETFL, O_NONBLOCK);
    readUntil(std::regex(kShellPrompt + "$"), 0, 5000);
  }

  std::string shown;

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
};

// As `stty -g` shows them, with the speed.
std::string shown(const termios& t) {
  std::ostringstream text;
  text << std::hex << t.c_iflag << ':' << t.c_oflag << ':' << t.c_cflag << ':' << t.c_lflag;
  for (const cc_t c : t.c_cc) text << ':' << static_cast<unsigned>(c);
  text << std::dec << " speed " << cfgetospeed(&t);
  return text.str();
}

enum class Where : unsigned char { Waiting, Stopped, Ended };

// One sequence at one shell.
class Sequence {
 public:
  Sequence(const std::string& shell, unsigned seed)
      : bash_(shell == "bash"), random_(seed), terminal_(shell) {}
  // The shell, killed, would leave its background job and, after a failure, lampka.
  ~Sequence() {
    for (pid_t left : {taker_, lampka_}) {
      if (left > 0) kill(left, SIGKILL);
    }
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Plays it; returns what went wrong, or nothing.
  std::string play() {
    terminal_.start();
    if (!terminal_.run(std::string(FOREGROUND_TAKER_EXE) + " &")) return "the taker did not start";
    const std::vector<pid_t> started = childrenOf(terminal_.pid());
    if (started.size() != 1) return "the taker is not the shell's one child";
    taker_ = started[0];
    before_ = settingsAtTheShell();
    expected_ = before_;
    const std::size_t from = terminal_.shown.size();
    terminal_.type(std::string(binary_) + " >/dev/null\r");
    if (!terminal_.readUntil(std::regex(kPrompt), from, 5000)) return "no prompt";
    for (pid_t child : childrenOf(terminal_.pid())) {
      if (child != taker_) lampka_ = child;
    }
    if (lampka_ <= 0) return "no lampka to be seen";
    where_ = Where::Waiting;
    for (int step = 0; step < 8 && where_ != Where::Ended; ++step) {
      std::string problem = where_ == Where::Waiting ? whileWaiting() : whileStopped();
      if (!problem.empty()) return problem;
    }
    // Then a key, brought to the foreground first if it is stopped.
    for (int step = 0; where_ != Where::Ended && step < 3; ++step) {
      std::string problem = where_ == Where::Waiting ? act("a key", [this] { return key(); })
                                                     : act("fg", [this] { return fg(); });
      if (!problem.empty()) return problem;
    }
    if (where_ != Where::Ended) return "lampka does not end";
    return check();
  }

  void useBinary(const char* path) { binary_ = path; }
  std::string events() const { return events_; }

 private:
  template <typename F>
  std::string act(const std::string& what, F f) {
    events_ += what + "; ";
    return f();
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  int gap() { return pick(201); }

  std::string whileWaiting() {
    const int ends[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 2};
    const int end = ends[pick(7)];
    const int g = gap();
    switch (pick(12)) {
      case 0:
        return act("a key", [this] { return key(); });
      case 1:
        return act("a paste", [this] {
          terminal_.type("echo pasted\recho pasted\recho pasted\r");
          return settle();
        });
      case 2:
        return act("kill -" + signalName(end), [this, end] { return endWith(end, 0, 0); });
      case 3: {
        // A second one after the first, lowest number first, or later on.
        const int second = ends[pick(7)];
        const int apart = second > end ? 0 : 100;
        return act("kill -" + signalName(end) + ", " + std::to_string(apart) + " ms, kill -" +
                       signalName(second),
                   [this, end, second, apart] { return endWith(end, second, apart); });
      }
      case 4:
      case 5: {
        const int stop = pick(2) == 0 ? SIGTSTP : SIGSTOP;
        const bool cont = pick(2) == 0;
        return act(
            "kill -" + signalName(stop) + (cont ? ", " + std::to_string(g) + " ms, CONT" : ""),
            [this, stop, cont, g] {
              kill(lampka_, stop);
              if (cont) {
                pauseFor(g);
                kill(lampka_, SIGCONT);
                ++allowedPrompts_;  // where the shell had not yet taken the terminal
              }
              return settle();
            });
      }
      case 6:
        return act("kill -CONT", [this] {
          kill(lampka_, SIGCONT);
          return settle();
        });
      case 7:
        return act("stty ixany", [this] { return change([](termios& t) { t.c_iflag ^= IXANY; }); });
      case 8:
        return act("stty intr", [this] {
          return change([](termios& t) { t.c_cc[VINTR] = t.c_cc[VINTR] == 3 ? 11 : 3; });
        });
      case 9:
        return act("stty speed", [this] {
          return change(
              [](termios& t) { cfsetspeed(&t, cfgetospeed(&t) == B9600 ? B38400 : B9600); });
        });
      case 10:
        return act("line mode put back", [this] {
          const std::size_t from = terminal_.shown.size();
          terminal_.setSettings(expected_);
          ++allowedPrompts_;
          // Until lampka has seen it, at its next look, a key would go into the line.
          if (!terminal_.readUntil(std::regex(kPrompt), from, 2500)) {
            return std::string("no new prompt once line mode was put back");
          }
          return settle();
        });
      default:
        if (pick(2) == 0) {
          return act("output held " + std::to_string(g) + " ms", [this, g] {
            terminal_.holdOutput(true);
            pauseFor(g);
            terminal_.holdOutput(false);
            return settle();
          });
        }
        return act("terminal taken, " + std::to_string(g) + " ms, given back", [this, g] {
          kill(taker_, SIGUSR1);
          pauseFor(g);
          kill(taker_, SIGUSR2);
          ++allowedPrompts_;
          return settle();
        });
    }
  }

  std::string whileStopped() {
    switch (pick(4)) {
      case 0:
      case 1:
        return act("fg", [this] { return fg(); });
      case 2:
        return act("bg", [this] {
          terminal_.run("bg");
          return settle();
        });
      default: {
        const int ends[] = {SIGTERM, SIGHUP, SIGINT};
        const int end = ends[pick(3)];
        return act("kill -" + signalName(end) + " and CONT, as kill %1 does",
                   [this, end] { return endWith(end, 0, 0); });
      }
    }
  }

  std::string key() {
    terminal_.type("x");
    return settle();
  }

  std::string fg() {
    broughtBack_ = true;
    terminal_.type("fg\r");
    ++allowedPrompts_;
    where_ = Where::Waiting;  // in the foreground now, whatever comes next
    return settle();
  }

  std::string endWith(int first, int second, int apartMs) {
    kill(lampka_, first);
    if (second != 0) {
      pauseFor(apartMs);
      kill(lampka_, second);
    }
    if (where_ == Where::Stopped) kill(lampka_, SIGCONT);
    if (firstEnd_ == 0) firstEnd_ = first;
    return settle();
  }

  template <typename F>
  std::string change(F f) {
    termios now = terminal_.settings();
    f(now);
    terminal_.setSettings(now);
    f(expected_);
    return settle();
  }

  // Waits until lampka is seen waiting, stopped with the shell at its prompt, or ended.
  std::string settle() {
    const std::size_t from = terminal_.shown.size();
    Where seen = Where::Waiting;
    int steady = 0;
    const bool settled = waitFor(
        [&] {
          const char state = stateOf(lampka_);
          Where now = Where::Waiting;
          if (state == '-' || state == 'Z') {
            now = Where::Ended;
          } else if (state == 'T') {
            now = Where::Stopped;
          } else if (terminal_.foreground() != lampka_ ||
                     (terminal_.settings().c_lflag & ICANON) != 0) {
            // In the background it stops or ends by itself; in line mode, it
            // switches at its next look.
            steady = 0;
            return false;
          }
          steady = now == seen ? steady + 1 : 0;
          seen = now;
          return steady >= 300;
        },
        3000);
    if (!settled) return "neither waiting in raw mode, stopped nor ended after 3 s";
    if (seen == Where::Stopped) {
      // A job that stops in the background is told of at the shell's next prompt.
      const bool atThePrompt = waitFor(
          [this] {
            terminal_.readAvailable();
            const std::string& shown = terminal_.shown;
            return terminal_.foreground() == terminal_.pid() &&
                   shown.size() >= kShellPrompt.size() &&
                   shown.compare(shown.size() - kShellPrompt.size(), kShellPrompt.size(),
                                 kShellPrompt) == 0;
          },
          3000);
      if (!atThePrompt) return "stopped, but the shell has not the terminal at its prompt";
      if (bash_) expected_ = before_;  // bash puts its own settings back at a stop
    }
    if (seen == Where::Ended) {
      terminal_.readUntil(std::regex(kShellPrompt + "$"), from, 3000);
    }
    if (where_ == Where::Stopped && seen == Where::Stopped) {
      terminal_.readAvailable();
      if (terminal_.shown.find(kPrompt, from) != std::string::npos) {
        return "a prompt while stopped";
      }
    }
    if (seen == Where::Ended && where_ != Where::Ended) {
      endedInTheForeground_ = where_ == Where::Waiting;
      endedAt_ = from;
    }
    where_ = seen;
    return "";
  }

  termios settingsAtTheShell() {
    // While a command runs, the shell's line editor has put the shell's own back.
    const std::size_t from = terminal_.shown.size();
    terminal_.type("sleep 0.3\r");
    pauseFor(150);
    const termios seen = terminal_.settings();
    terminal_.readUntil(std::regex(R"(\n)" + kShellPrompt + "$"), from, 3000);
    return seen;
  }

  std::string check() {
    std::ostringstream problems;
    const std::size_t from = terminal_.shown.size();
    terminal_.type("echo \"status $?\"\r");
    std::smatch status;
    if (!terminal_.readUntil(std::regex(R"(\nstatus ([0-9]+)\r\n)"), from, 3000)) {
      return "Enter does not end the shell's next line";
    }
    const std::string after = terminal_.shown.substr(from);
    std::regex_search(after, status, std::regex(R"(\nstatus ([0-9]+)\r\n)"));
    const int expectedStatus = firstEnd_ == 0 ? 0 : 128 + firstEnd_;
    if (endedInTheForeground_ && std::stoi(status[1]) != expectedStatus) {
      problems << "status " << status[1] << ", not " << expectedStatus << "; ";
    }
    // A job that ends in the background leaves $? alone: the shell tells how it ended.
    if (!endedInTheForeground_ && terminal_.run("jobs") &&
        terminal_.shown.find(strsignal(firstEnd_), endedAt_) == std::string::npos) {
      problems << "the shell does not tell of " << strsignal(firstEnd_) << "; ";
    }
    // bash puts its own settings back after a job that a signal ended, or that fg
    // brought back.
    if (bash_ && (firstEnd_ != 0 || broughtBack_)) expected_ = before_;
    const termios left = settingsAtTheShell();
    if (!sameSettings(left, expected_)) {
      problems << "settings " << shown(left) << ", not " << shown(expected_) << "; ";
    }
    std::size_t prompts = 0;
    for (std::size_t at = 0; (at = terminal_.shown.find(kPrompt, at)) != std::string::npos;
         at += kPrompt.size()) {
      ++prompts;
    }
    if (prompts > allowedPrompts_) {
      problems << prompts << " prompts, for " << allowedPrompts_ << " at most; ";
    }
    if (terminal_.shown.find("\r\npasted\r\n") != std::string::npos) problems << "a paste ran; ";
    if (stateOf(lampka_) != '-' && stateOf(lampka_) != 'Z') problems << "lampka runs on; ";
    return problems.str();
  }

  bool bash_;
  std::mt19937 random_;
  RealShell terminal_;
  const char* binary_ = LAMPKA_EXE;
  pid_t taker_ = -1;
  pid_t lampka_ = -1;
  termios before_{};
  termios expected_{};
  Where where_ = Where::Waiting;
  int firstEnd_ = 0;
  bool endedInTheForeground_ = true;
  bool broughtBack_ = false;
  std::size_t endedAt_ = 0;
  std::size_t allowedPrompts_ = 1;
  std::string events_;
};

class RandomSequences : public testing::TestWithParam<const char*> {};

TEST_P(RandomSequences, KeepTheRules) {
  const std::string shell = GetParam();
  if (access(("/bin/" + shell).c_str(), X_OK) != 0) {
    if (inCi()) FAIL() << "/bin/" << shell << " is missing";
    GTEST_SKIP() << "no /bin/" << shell;
  }
  const char* replay = std::getenv("LAMPKA_SEED");
  const bool once = replay != nullptr && *replay != '\0';
  std::random_device device;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int played = 0;
  for (int i = 0; once ? i < 1 : std::chrono::steady_clock::now() < end; ++i) {
    const unsigned seed = once ? static_cast<unsigned>(std::stoul(replay)) : device();
    for (const Binary& binary : kBinaries) {
      Sequence sequence(shell, seed);
      sequence.useBinary(binary.path);
      const std::string problem = sequence.play();
      ++played;
      EXPECT_EQ(problem, "") << "at " << shell << " with the " << binary.name
                             << " lampka: LAMPKA_SEED=" << seed << "\n  " << sequence.events();
      if (!problem.empty()) return;
    }
  }
  RecordProperty("sequences", played);
  std::cout << "played " << played << " sequences at " << shell << "\n";
}

INSTANTIATE_TEST_SUITE_P(, RandomSequences, testing::Values("dash", "bash"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
#endif
