// A pause with a pager's manners, which the random sequences play in lampka's place
// as the measure lampka must meet. Like less, it saves the terminal's settings at the
// start and sets raw mode; puts them back at every stop while it has the foreground,
// and at the end; and sets raw mode again at every CONT, saving anew after a stop of
// its own. Beyond less, it sets raw mode again when it finds it gone, looking every
// tenth of a second. It shows $PAUSE_PROMPT at the start and after a stop of its own,
// and ends at a key with 0, or at a hang-up or an ending signal as that signal ends it.
// The prompt comes from the environment so that no command line that a shell echoes
// shows it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t pending[NSIG] = {};

void note(int signal) { pending[signal] = 1; }

const int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
const int kEnds[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};

int terminal = -1;
termios saved{};

bool inTheForeground() { return tcgetpgrp(terminal) == getpgrp(); }

// The raw mode lampka sets, written apart from lampka's, as a measure must be.
termios raw(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR | INLCR | BRKINT);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void setRaw() {
  const termios want = raw(saved);
  tcsetattr(terminal, TCSANOW, &want);
}

void putBack() {
  if (inTheForeground()) tcsetattr(terminal, TCSANOW, &saved);
}

void show(const char* text) {
  if (write(terminal, text, std::strlen(text)) < 0) return;
}

void unblock(int signal, bool on) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(on ? SIG_UNBLOCK : SIG_BLOCK, &one, nullptr);
}

void noteIt(int signal) {
  struct sigaction action = {};
  action.sa_handler = note;
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void endBy(int signal) {
  putBack();
  ::signal(signal, SIG_DFL);
  unblock(signal, true);
  raise(signal);
  _exit(128 + signal);
}

// Stops as the signal would, itself or with its whole group, and returns once continued.
void stopBy(int signal, bool group) {
  ::signal(signal, SIG_DFL);
  unblock(signal, true);
  kill(group ? 0 : getpid(), signal);
  unblock(signal, false);
  noteIt(signal);
}

void handle(int signal, sigset_t& handled) {
  noteIt(signal);
  sigaddset(&handled, signal);
}

}  // namespace

int main() {
  const char* const prompt = std::getenv("PAUSE_PROMPT");
  terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (prompt == nullptr || terminal < 0 || tcgetattr(terminal, &saved) != 0) return 2;
  sigset_t handled;
  sigemptyset(&handled);
  for (const int s : kStops) handle(s, handled);
  for (const int s : kEnds) handle(s, handled);
  handle(SIGCONT, handled);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  setRaw();
  show(prompt);
  sigset_t none;
  sigemptyset(&none);
  for (;;) {
    pollfd wanted{terminal, POLLIN, 0};
    const timespec tenth{0, 100'000'000};
    const int ready = ppoll(&wanted, 1, &tenth, &none);
    for (const int s : kEnds) {
      if (pending[s] != 0) endBy(s);
    }
    bool ownStop = false;
    for (const int s : kStops) {
      if (pending[s] == 0) continue;
      pending[s] = 0;
      putBack();
      stopBy(s, false);
      ownStop = true;
    }
    // In the background it stops with its group, as the kernel stops a job that reads.
    while (!inTheForeground()) {
      sigset_t waiting;
      sigpending(&waiting);
      for (const int s : kEnds) {
        if (sigismember(&waiting, s) == 1) endBy(s);
      }
      stopBy(SIGTTIN, true);
      pending[SIGCONT] = 1;
    }
    if (ownStop || pending[SIGCONT] != 0) {
      pending[SIGCONT] = 0;
      if (ownStop) tcgetattr(terminal, &saved);
      setRaw();
      if (ownStop) show(prompt);
      continue;
    }
    termios now{};
    if (tcgetattr(terminal, &now) != 0) endBy(SIGHUP);
    if ((now.c_lflag & (ICANON | ECHO)) != 0 && inTheForeground()) setRaw();
    if (ready <= 0) continue;
    if ((wanted.revents & POLLIN) == 0) endBy(SIGHUP);
    char key = 0;
    const ssize_t got = read(terminal, &key, 1);
    if (got == 1) {
      tcsetattr(terminal, TCSANOW, &saved);
      show("\n");
      return 0;
    }
    if (got == 0 || errno != EINTR) endBy(SIGHUP);
  }
}
