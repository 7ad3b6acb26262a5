// Seeded random sequences of what may happen to a waiting lampka at real shells:
// keys, signals to lampka or its whole job, stops, fg and bg, a hang-up, other
// programs' changes to the settings, another process taking the terminal, output
// held, with lampka the job or `sh -c` between. Each sequence is played first by a
// reference with a pager's manners in lampka's place, then by each lampka. Lampka must
// keep the rules: the status of the first ending signal, no prompt while stopped, at
// most one prompt each time line mode was put back, no paste run, no lampka left
// running, and at dash and bash the settings as the shell's own ways and lampka's
// rules leave them. And wherever it met what the reference met, and the reference
// left the terminal as found, lampka must have too, or kept what another program
// changed. A failure names the seed and the sequence; LAMPKA_SEED=n replays that one.
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
namespace {

// The shells it plays at, each with its prompt set to kShellPrompt, and the
// word for the last command's status.
struct Shell {
  const char* name;
  std::vector<const char*> argv;
  const char* setPrompt;  // typed first, where the shell takes no PS1 from outside
  const char* status;
  bool fgGivesTheJobsStatus;  // fish's fg leaves its own, 0, as the job's status
  bool ownSettingsAtAStop;    // puts back its own, as bash and zsh do, and so keeps no change
  // mksh's fg gives the terminal to the group that had it as the job stopped: for a job
  // stopped while another process had taken it, that process's.
  bool fgGivesTheJobTheTerminal;
  // dash and bash, whose ways with settings at a stop and an end, and words for a job
  // that a signal ended, the rules here know.
  bool known;
};
const Shell kShells[] = {
    {"dash",
     {"/bin/dash", "-i"},
     /*setPrompt=*/"",
     "$?",
     /*fgGivesTheJobsStatus=*/true,
     /*ownSettingsAtAStop=*/false,
     /*fgGivesTheJobTheTerminal=*/true,
     /*known=*/true},
    {"bash",
     {"/bin/bash", "--norc", "--noprofile", "-i"},
     /*setPrompt=*/"",
     "$?",
     /*fgGivesTheJobsStatus=*/true,
     /*ownSettingsAtAStop=*/true,
     /*fgGivesTheJobTheTerminal=*/true,
     /*known=*/true},
    {"zsh",
     {"/bin/zsh", "-f", "-i"},
     /*setPrompt=*/"",
     "$?",
     /*fgGivesTheJobsStatus=*/true,
     /*ownSettingsAtAStop=*/true,
     /*fgGivesTheJobTheTerminal=*/true,
     /*known=*/false},
    {"fish",
     {"/usr/bin/fish", "--no-config", "-i", "-C", "function fish_prompt; printf 'PROMPT> '; end"},
     /*setPrompt=*/"",
     "$status",
     /*fgGivesTheJobsStatus=*/false,
     /*ownSettingsAtAStop=*/false,
     /*fgGivesTheJobTheTerminal=*/true,
     /*known=*/false},
    {"busybox",
     {"/bin/busybox", "sh", "-i"},
     /*setPrompt=*/"",
     "$?",
     /*fgGivesTheJobsStatus=*/true,
     /*ownSettingsAtAStop=*/false,
     /*fgGivesTheJobTheTerminal=*/true,
     /*known=*/false},
    {"mksh",
     {"/bin/mksh", "-i"},
     /*setPrompt=*/"PS1='PROMPT> '\r",
     "$?",
     /*fgGivesTheJobsStatus=*/true,
     /*ownSettingsAtAStop=*/false,
     /*fgGivesTheJobTheTerminal=*/false,
     /*known=*/false},
};
void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

const std::string kShellPrompt = "PROMPT> ";
// What a terminal showed, less the controls that line editors send around their
// prompt and a command: control sequences (zsh's bracketed paste, fish 4's keyboard
// modes), keypad modes, window titles and fish 4's marks of a command's start and end.
std::string withoutControls(const std::string& shown) {
  static const std::regex controls(
      "\x1b\\[[0-9;?<=>]*[ -/]*[@-~]|\x1b\\][^\x07\x1b]*(\x07|\x1b\\\\)|\x1b[=>]");
  return std::regex_replace(shown, controls, "");
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A real interactive shell at a pseudo-terminal of its own, which the test types at.
class RealShell {
 public:
  explicit RealShell(const Shell& shell) {
    openTerminal(master_, slave_);
    const std::string prompt = "PAUSE_PROMPT=" + kPrompt;  // the reference's
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) dup2(slave_, fd);
      for (int fd : {master_, slave_}) close(fd);
      resetForExec();
      const char* env[] = {"PATH=/usr/bin:/bin", "TERM=dumb",    "HOME=/tmp", "HISTFILE=/dev/null",
                           "PS1=PROMPT> ",       prompt.c_str(), nullptr};
      std::vector<const char*> argv = shell.argv;
      argv.push_back(nullptr);
      execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(env));
      _exit(127);
    }
    type(shell.setPrompt);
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
  // Whether the shell shows its prompt, with nothing after it.
  bool atItsPrompt() {
    readAvailable();
    const std::size_t tail = shown.size() - std::min<std::size_t>(shown.size(), 400);
    if (endsWith(withoutControls(shown.substr(tail)), kShellPrompt)) return true;
    // A shell that waits to hear where the cursor is before it prompts, as busybox 1.37's
    // line editor may, gets the answer a terminal gives; only then, so that no answer
    // can reach a job that the next command starts.
    if (endsWith(shown, "\x1b[6n") && answered_ != shown.size()) {
      answered_ = shown.size();
      type("\x1b[1;1R");
    }
    return false;
  }

  // Runs `line` at the shell and waits for its prompt again, after the line's end.
  bool run(const std::string& line) {
    const std::size_t from = shown.size();
    type(line + "\r");
    return waitFor([&] { return atItsPrompt() && shown.find('\n', from) != std::string::npos; },
                   5000);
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
  bool start() {
    fcntl(master_, F_SETFL, O_NONBLOCK);
    return waitFor([this] { return atItsPrompt(); }, 5000);
  }

  std::string shown;

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::size_t answered_ = 0;  // where the last question the shell asked ended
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

// What plays in lampka's place: a lampka, or the pager-like reference that the
// sequences measure it against.
struct Player {
  std::string name;
  std::string command;
  bool reference;
};

// The settings at the shell as a command runs there, and those the job should leave.
struct Seen {
  termios settings;
  termios expected;  // the found ones, with what the other programs changed meanwhile
};

// What one play of a sequence left.
struct Played {
  std::string problem;  // what broke a rule, or nothing
  std::string events;
  termios found{};               // the shell's own settings, before
  std::vector<Seen> atCommands;  // at each command while the job was stopped, then at the end
  bool measured = false;         // played to its end
  std::string shownAtTheEnd;
};

// Each step's choices, all drawn whatever happens, so that every player of a seed
// meets the same choices for as long as it behaves alike.
struct Draw {
  int kind, end, second, stop, cont, gap, toGroup, whileStopped, stoppedEnd,
      coin;  // for an event of two kinds
};

// One sequence at one shell: lampka alone as the job, or `sh -c` between them.
class Sequence {
 public:
  Sequence(const Shell& shell, unsigned seed, const Player& player)
      : shell_(shell), player_(player), random_(seed), terminal_(shell) {
    parent_ = pick(3) == 0;
  }
  // The shell, killed, would leave its background job and, after a failure, the job.
  ~Sequence() {
    if (jobGroup_ > 0) kill(-jobGroup_, SIGKILL);
    for (pid_t left : {taker_, lampka_}) {
      if (left > 0) kill(left, SIGKILL);
    }
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  Played play() {
    played_.problem = playSteps();
    played_.events = events_;
    // The end of what the terminal showed, its controls escaped, to tell a failure by.
    terminal_.readAvailable();
    const std::string& all = terminal_.shown;
    std::ostringstream tail;
    for (const char c : all.substr(all.size() > 600 ? all.size() - 600 : 0)) {
      if (c >= ' ' && c <= '~') {
        tail << c;
      } else {
        tail << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xffU) << std::dec;
      }
    }
    played_.shownAtTheEnd = tail.str();
    return played_;
  }

 private:
  std::string playSteps() {
    if (!terminal_.start()) return "no shell prompt";
    if (!terminal_.run(std::string(FOREGROUND_TAKER_EXE) + " &")) return "the taker did not start";
    const std::vector<pid_t> started = childrenOf(terminal_.pid());
    if (started.size() != 1) return "the taker is not the shell's one child";
    taker_ = started[0];
    played_.found = settingsAtTheShell();
    expected_ = played_.found;
    const std::size_t from = terminal_.shown.size();
    const std::string job = player_.command + " >/dev/null";
    events_ = parent_ ? "sh -c between; " : "";
    // The parent takes the ending signals the job is sent, and waits for lampka, so that
    // it outlives it and passes its status on. A parent that ended at once would leave
    // the terminal to the shell while lampka still held it, which no pager survives
    // either: a shell then takes the raw settings as its own, or not, as the race goes.
    const std::string trap =
        "trap : HUP INT QUIT TERM USR1 ALRM " + std::to_string(SIGRTMIN + 2) + "; ";
    terminal_.type((parent_ ? "sh -c \"" + trap + job + "; exit \\$?\"" : job) + "\r");
    if (!waitFor(
            [&] {
              terminal_.readAvailable();
              return terminal_.shown.find(kPrompt, from) != std::string::npos;
            },
            5000)) {
      return "no prompt";
    }
    // The job is the shell's other child, or with a parent between, that child's one child.
    for (pid_t child : childrenOf(terminal_.pid())) {
      if (child == taker_) continue;
      const std::vector<pid_t> grandchildren = childrenOf(child);
      if (!parent_) {
        lampka_ = child;
      } else if (grandchildren.size() == 1) {
        lampka_ = grandchildren[0];
      }
    }
    if (lampka_ <= 0) return "no job to be seen";
    jobGroup_ = getpgid(lampka_);
    where_ = Where::Waiting;
    for (int step = 0; step < 8 && where_ != Where::Ended; ++step) {
      const Draw draw = drawn();
      std::string problem = where_ == Where::Waiting ? whileWaiting(draw) : whileStopped(draw);
      if (!problem.empty()) return problem;
    }
    // Then a key, brought to the foreground first if it is stopped.
    for (int step = 0; where_ != Where::Ended && step < 3; ++step) {
      std::string problem = where_ == Where::Waiting ? act("a key", [this] { return key(); })
                                                     : act("fg", [this] { return fg(); });
      if (!problem.empty()) return problem;
    }
    if (where_ != Where::Ended) return "the job does not end";
    return check();
  }

  template <typename F>
  std::string act(const std::string& what, F f) {
    events_ += what + "; ";
    return f();
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  Draw drawn() {
    Draw d{};
    d.kind = pick(13);
    d.end = pick(7);
    d.second = pick(7);
    d.stop = pick(4);
    d.cont = pick(2);
    d.gap = pick(201);
    d.toGroup = pick(2);
    d.whileStopped = pick(5);
    d.stoppedEnd = pick(3);
    d.coin = pick(2);
    return d;
  }
  // Where a signal goes: to lampka, or to the job's whole group, as `kill %1` and
  // the terminal's keys send it.
  pid_t target(bool group) const { return group ? -jobGroup_ : lampka_; }
  std::string to(bool group) const { return group && parent_ ? " to the job" : ""; }

  std::string whileWaiting(const Draw& d) {
    const int ends[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 2};
    const int end = ends[d.end];
    const bool group = d.toGroup == 1;
    switch (d.kind) {
      case 0:
        return act("a key", [this] { return key(); });
      case 1:
        return act("a paste", [this] {
          terminal_.type("echo pasted\recho pasted\recho pasted\r");
          return settle();
        });
      case 2:
        return act("kill -" + signalName(end) + to(group),
                   [this, end, group] { return endWith(target(group), end, 0, 0); });
      case 3: {
        // A second one after the first, lowest number first, or later on.
        const int second = ends[d.second];
        const int apart = second > end ? 0 : 100;
        return act("kill -" + signalName(end) + ", " + std::to_string(apart) + " ms, kill -" +
                       signalName(second) + to(group),
                   [this, group, end, second, apart] {
                     return endWith(target(group), end, second, apart);
                   });
      }
      case 4:
      case 5: {
        // With a parent between, a stop is the whole job's: the shell sees no other.
        const int stops[] = {SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU};
        const int stop = stops[parent_ ? d.stop : d.stop % 2];
        const bool cont = d.cont == 0;
        const int g = d.gap;
        return act("kill -" + signalName(stop) + to(parent_) +
                       (cont ? ", " + std::to_string(g) + " ms, CONT" : ""),
                   [this, stop, cont, g] {
                     kill(target(parent_), stop);
                     if (cont) {
                       pauseFor(g);
                       kill(target(parent_), SIGCONT);
                       ++allowedPrompts_;  // where the shell had not yet taken the terminal
                     }
                     return settle();
                   });
      }
      case 6:
        return act("kill -CONT" + to(group), [this, group] {
          kill(target(group), SIGCONT);
          return settle();
        });
      // Each change sets a value, the other one from what the job should leave, so
      // that it means the same whatever the player did before.
      case 7: {
        const bool on = (expected_.c_iflag & IXANY) == 0;
        return act(on ? "stty ixany" : "stty -ixany", [this, on] {
          return change([on](termios& t) {
            t.c_iflag = on ? t.c_iflag | IXANY : t.c_iflag & ~static_cast<tcflag_t>(IXANY);
          });
        });
      }
      case 8: {
        const cc_t intr = expected_.c_cc[VINTR] == 3 ? 11 : 3;
        return act("stty intr " + std::to_string(intr),
                   [this, intr] { return change([intr](termios& t) { t.c_cc[VINTR] = intr; }); });
      }
      case 9: {
        const speed_t speed = cfgetospeed(&expected_) == B9600 ? B38400 : B9600;
        return act(speed == B9600 ? "stty 9600" : "stty 38400", [this, speed] {
          return change([speed](termios& t) { cfsetspeed(&t, speed); });
        });
      }
      case 10: {
        // All of the found settings, as a shell's line editor puts them back, or only
        // line mode and echo, as `stty icanon echo` from another terminal does.
        const bool whole = d.coin == 0;
        return act(whole ? "line mode put back" : "stty icanon echo", [this, whole] {
          const std::size_t from = terminal_.shown.size();
          termios now = terminal_.settings();
          now.c_lflag |= ICANON | ECHO;
          terminal_.setSettings(whole ? expected_ : now);
          ++allowedPrompts_;
          // Until lampka has seen it, at its next look, a key would go into the line. The
          // reference sets raw mode again without a word.
          if (!player_.reference && !terminal_.readUntil(std::regex(kPrompt), from, 2500)) {
            return std::string("no new prompt once line mode was put back");
          }
          return settle();
        });
      }
      case 11:
        return act("a hang-up: HUP and CONT to the job", [this] {
          if (firstEnd_ == 0) firstEnd_ = SIGHUP;
          kill(-jobGroup_, SIGHUP);
          kill(-jobGroup_, SIGCONT);
          return settle();
        });
      default: {
        const int g = d.gap;
        if (d.coin == 0 || !shell_.fgGivesTheJobTheTerminal) {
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
  }

  std::string whileStopped(const Draw& d) {
    switch (d.whileStopped) {
      case 0:
      case 1:
        return act("fg", [this] { return fg(); });
      case 2:
        return act("bg", [this] {
          terminal_.run("bg");
          return settle();
        });
      case 3:
        return act("a command at the shell", [this] {
          played_.atCommands.push_back({settingsAtTheShell(), expected_});
          return settle();
        });
      default: {
        const int ends[] = {SIGTERM, SIGHUP, SIGINT};
        const int end = ends[d.stoppedEnd];
        return act("kill -" + signalName(end) + " and CONT" + to(parent_) + ", as kill %1 does",
                   [this, end] { return endWith(target(parent_), end, 0, 0); });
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

  std::string endWith(pid_t to, int first, int second, int apartMs) {
    kill(to, first);
    if (second != 0) {
      pauseFor(apartMs);
      kill(to, second);
    }
    if (where_ == Where::Stopped) kill(to, SIGCONT);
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

  // Waits until the job is seen waiting, stopped with the shell at its prompt, or ended.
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
          } else if (terminal_.foreground() != jobGroup_ ||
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
    if (seen != Where::Waiting) {
      // The shell takes the terminal back, and tells of a job that stopped, or
      // ended in the background, at its next prompt.
      const auto shellAtItsPrompt = [this] {
        return terminal_.foreground() == terminal_.pid() && terminal_.atItsPrompt();
      };
      bool atThePrompt = waitFor(shellAtItsPrompt, 1500);
      if (!atThePrompt && terminal_.foreground() == terminal_.pid()) {
        // busybox 1.35, when the job stops the moment bg has continued it, may read its
        // next line with no prompt shown; Enter, as a user would press it, brings one.
        terminal_.type("\r");
        atThePrompt = waitFor(shellAtItsPrompt, 3000);
      }
      if (!atThePrompt) return "the shell has not the terminal at its prompt";
      if (seen == Where::Stopped && shell_.ownSettingsAtAStop) expected_ = played_.found;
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
    terminal_.type("sleep 0.3\r");
    pauseFor(150);
    const termios seen = terminal_.settings();
    waitFor([this] { return terminal_.atItsPrompt(); }, 3000);
    return seen;
  }

  std::string check() {
    std::ostringstream problems;
    const std::size_t from = terminal_.shown.size();
    terminal_.type(std::string("echo \"status ") + shell_.status + "\"\r");
    // The status's own line, which some line editors start with controls and a CR.
    const std::regex statusLine(R"([\r\n]status ([0-9]+)\r\n)");
    std::smatch status;
    std::string after;
    if (!waitFor(
            [&] {
              terminal_.readAvailable();
              after = withoutControls(terminal_.shown.substr(from));
              return std::regex_search(after, status, statusLine);
            },
            3000)) {
      return "Enter does not end the shell's next line";
    }
    const int expectedStatus = firstEnd_ == 0 ? 0 : 128 + firstEnd_;
    if (endedInTheForeground_ && (shell_.fgGivesTheJobsStatus || !broughtBack_) &&
        std::stoi(status[1]) != expectedStatus) {
      problems << "status " << status[1] << ", not " << expectedStatus << "; ";
    }
    // A job that ends in the background leaves $? alone: the shell tells how it ended.
    if (!endedInTheForeground_ && shell_.known && !parent_ && terminal_.run("jobs") &&
        terminal_.shown.find(strsignal(firstEnd_), endedAt_) == std::string::npos) {
      problems << "the shell does not tell of " << strsignal(firstEnd_) << "; ";
    }
    // bash puts its own settings back after a job that a signal killed, or that fg
    // brought back; a parent between passes the status on as its exit status.
    const bool bash = std::string(shell_.name) == "bash";
    if (bash && ((firstEnd_ != 0 && !parent_) || broughtBack_)) expected_ = played_.found;
    const termios left = settingsAtTheShell();
    played_.atCommands.push_back({left, expected_});
    played_.measured = true;
    if (player_.reference) return "";  // measured only: the rules below are lampka's
    if (shell_.known && !sameSettings(left, expected_)) {
      problems << "settings " << shown(left) << ", not " << shown(expected_) << "; ";
    }
    const std::size_t prompts = countOf(terminal_.shown, kPrompt);
    if (prompts > allowedPrompts_) {
      problems << prompts << " prompts, for " << allowedPrompts_ << " at most; ";
    }
    if (terminal_.shown.find("\r\npasted\r\n") != std::string::npos) problems << "a paste ran; ";
    if (stateOf(lampka_) != '-' && stateOf(lampka_) != 'Z') problems << "the job runs on; ";
    return problems.str();
  }

  const Shell& shell_;
  const Player& player_;
  std::mt19937 random_;
  RealShell terminal_;
  bool parent_ = false;
  pid_t taker_ = -1;
  pid_t lampka_ = -1;
  pid_t jobGroup_ = -1;
  termios expected_{};
  Where where_ = Where::Waiting;
  int firstEnd_ = 0;
  bool endedInTheForeground_ = true;
  bool broughtBack_ = false;
  std::size_t endedAt_ = 0;
  std::size_t allowedPrompts_ = 1;
  std::string events_;
  Played played_;
};

// Where lampka met what the reference met, at each command at the shell that the
// reference left the terminal as found, with or without the other programs' changes,
// lampka must have too, or kept those changes. Returns what it did otherwise; counts
// the sequences so measured.
std::string againstThePager(const Played& pager, const Played& lampka, bool& measured) {
  measured = false;
  if (!pager.measured || !lampka.problem.empty() || pager.events != lampka.events ||
      pager.atCommands.size() != lampka.atCommands.size()) {
    return "";
  }
  bool any = false;
  for (std::size_t i = 0; i < pager.atCommands.size(); ++i) {
    const termios& reference = pager.atCommands[i].settings;
    const termios& left = lampka.atCommands[i].settings;
    if (!sameSettings(reference, pager.found) &&
        !sameSettings(reference, pager.atCommands[i].expected)) {
      continue;
    }
    any = true;
    if (!sameSettings(left, reference) && !sameSettings(left, lampka.atCommands[i].expected)) {
      return "settings " + shown(left) + " at the shell's command " + std::to_string(i + 1) +
             ", where the pager-like reference left " + shown(reference);
    }
  }
  measured = any;
  return "";
}

class RandomSequences : public testing::TestWithParam<Shell> {};

TEST_P(RandomSequences, KeepTheRulesAndLeaveTheTerminalAsAPagerWould) {
  const Shell& shell = GetParam();
  if (access(shell.argv[0], X_OK) != 0) {
    if (inCi()) FAIL() << shell.argv[0] << " is missing";
    GTEST_SKIP() << "no " << shell.argv[0];
  }
  const Player reference{"reference", REFERENCE_PAUSER_EXE, true};
  std::vector<Player> lampkas;
  for (const Binary& binary : kBinaries) lampkas.push_back({binary.name, binary.path, false});
  const char* replay = std::getenv("LAMPKA_SEED");
  const bool once = replay != nullptr && *replay != '\0';
  std::random_device device;
  // 20 s, and on a machine so busy that none was measured by then, up to 25 s more.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto latest = end + std::chrono::seconds(25);
  int played = 0;
  int measured = 0;
  const auto more = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now < end || (measured == 0 && now < latest);
  };
  for (int i = 0; once ? i < 1 : more(); ++i) {
    const unsigned seed = once ? static_cast<unsigned>(std::stoul(replay)) : device();
    const Played pager = Sequence(shell, seed, reference).play();
    for (const Player& lampka : lampkas) {
      // A sequence races the shell: with a parent between, the kernel stops it at once
      // at a stop of the whole job, and on a busy machine the shell may take the
      // terminal before lampka, woken by the same signal, has put the settings back;
      // busybox 1.35, when a job stops the moment bg continues it, loses its prompt and
      // once gave fg a status of 1. No program wins such races every time, so a failed
      // play is played again, up to three times in all. Each fault of lampka's found
      // here failed every play of its seed.
      Played p;
      bool wasMeasured = false;
      for (Tries tries(3);;) {
        p = Sequence(shell, seed, lampka).play();
        const std::string worse = againstThePager(pager, p, wasMeasured);
        if (!worse.empty()) p.problem = worse;
        if (p.problem.empty() || !tries.again()) break;
      }
      ++played;
      if (wasMeasured) ++measured;
      EXPECT_EQ(p.problem, "") << "at " << shell.name << " with the " << lampka.name
                               << " lampka: LAMPKA_SEED=" << seed << "\n  " << p.events
                               << "\n  the terminal showed, at the end: " << p.shownAtTheEnd
                               << "\n  the reference: " << pager.events << pager.problem;
      if (!p.problem.empty()) return;
    }
  }
  RecordProperty("sequences", played);
  RecordProperty("measured", measured);
  std::cout << "played " << played << " sequences at " << shell.name << ", " << measured
            << " of them measured against the reference\n";
  if (!once) {
    EXPECT_GT(measured, 0) << "no sequence was measured against the reference";
  }
}

INSTANTIATE_TEST_SUITE_P(, RandomSequences, testing::ValuesIn(kShells),
                         [](const testing::TestParamInfo<Shell>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
#endif
