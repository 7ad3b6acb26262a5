#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../pauza.hpp"
#include "czekanie.hpp"
#include "gotowosc.hpp"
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
  if (mozeCzekacNa(terminal)) {
    Sygnaly sygnaly;
    Proces proces(sygnaly);
    const int koniec = Czekanie(terminal, proces).naKlawisz();
    if (koniec != 0) {
      close(terminal);
      sygnaly.zakoncz(koniec);
    }
  }
  close(terminal);
}
