// Preloaded into a program, it holds the parent off the CPU for 300 ms each time
// fork returns, before the parent can store the child's pid: the moment in which
// Debian 12's timeout takes its ALRM as its own time limit and ends at once.
#include <dlfcn.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): nanosleep is POSIX
#include <unistd.h>

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's result
  const auto real = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  const pid_t pid = real();
  if (pid > 0) {
    const timespec held{0, 300'000'000};
    nanosleep(&held, nullptr);
  }
  return pid;
}
