// Writes a byte when it is ready, then the number of each signal it receives, as a
// line, until it is killed. Run under an emulator, it shows which signals sent from
// outside reach an emulated program as themselves.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX
#include <unistd.h>

extern "C" {
// Only write() is safe in a handler, so the number is put into digits by hand.
static void echo(int signal) {
  char line[8] = {};
  int at = static_cast<int>(sizeof line) - 1;
  line[at] = '\n';
  for (int rest = signal; rest > 0 && at > 0; rest /= 10)
    line[--at] = static_cast<char>('0' + rest % 10);
  [[maybe_unused]] const ssize_t written =
      write(1, line + at, sizeof line - static_cast<unsigned>(at));
}
}

int main() {
  struct sigaction action = {};
  action.sa_handler = echo;
  sigfillset(&action.sa_mask);
#ifdef SIGRTMAX
  const int last = SIGRTMAX;
#else
  const int last = NSIG - 1;  // macOS has no real-time signals
#endif
  for (int s = 1; s <= last; ++s) sigaction(s, &action, nullptr);
  if (write(1, "r", 1) != 1) return 1;
  for (;;) pause();
}
