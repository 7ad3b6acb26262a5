#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): raise is POSIX here, not C++
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "czekanie.hpp"
#include "gotowosc.hpp"
#include "pauza.hpp"
#include "sygnaly.hpp"

namespace {

// A pipe or a socket is read by another program, which may share the terminal: a
// pager saves its settings when it starts and puts them back when it quits, and would
// cover the prompt meanwhile.
bool czytaInnyProgram(int fd) {
  struct stat plik = {};
  return fstat(fd, &plik) == 0 && (S_ISFIFO(plik.st_mode) || S_ISSOCK(plik.st_mode));
}

}  // namespace

void pauza() {
  if (isatty(0) == 0 || czytaInnyProgram(1)) return;
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal < 0) return;
  int koniec = 0;
  if (mozeCzekacNa(terminal)) {
    Sygnaly sygnaly;
    koniec = Czekanie(terminal, sygnaly).naKlawisz();
  }
  close(terminal);
  if (koniec != 0) {
    // Ends lampka as that signal would have, its action now put back. The first process
    // of a PID namespace is not ended by a signal left at its default: it exits with
    // the status a shell gives a program that the signal ended.
    raise(koniec);
    std::exit(128 + koniec);
  }
}
