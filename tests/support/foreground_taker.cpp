// Takes the terminal's foreground for its own process group on USR1, and gives it
// back on USR2, with a CONT, to the group that had it, if it still holds it; ends on
// TERM. Started as a background job, it is another process of the session that takes
// the terminal while a job in the foreground runs on, as a program that a hotkey
// daemon or a second shell window starts may.
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigwait is POSIX
#include <termios.h>
#include <unistd.h>

int main() {
  signal(SIGTTOU, SIG_IGN);  // to set the foreground from the background
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (terminal < 0) return 1;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  pid_t taken = 0;
  for (int signal = 0; sigwait(&signals, &signal) == 0 && signal != SIGTERM;) {
    if (signal == SIGUSR1) {
      taken = tcgetpgrp(terminal);
      tcsetpgrp(terminal, getpgrp());
    } else if (taken > 0 && tcgetpgrp(terminal) == getpgrp()) {
      tcsetpgrp(terminal, taken);
      kill(-taken, SIGCONT);
      taken = 0;
    }
  }
  return 0;
}
