#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, not C++
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "pauza.hpp"

namespace {

const char kZacheta[] = "Aby kontynuowac, nacisnij dowolny klawisz . . .";

// Every signal whose default is to end the process. While the pause has the terminal,
// each puts the terminal back before lampka ends of it.
const int kSygnalyKonca[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,  SIGUSR1,   SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#endif
};

// The signal handlers put the terminal back, so what they need lives here, at file
// scope. It is set before any handler is installed.
int terminal = -1;
termios zastane{};  // the settings as found
termios surowe{};   // the same with no line editing, echo, signal keys or flow control
volatile sig_atomic_t surowy = 0;  // whether this process has switched to `surowe`

bool naPierwszymPlanie() { return tcgetpgrp(terminal) == getpgrp(); }

void napisz(const char* tekst, std::size_t dlugosc) {
  [[maybe_unused]] const ssize_t zapisano = write(terminal, tekst, dlugosc);
}

// Switches to `surowe` and prompts, unless that is done already. In the background the
// terminal belongs to someone else, and is left alone.
void uzbroj() {
  termios teraz{};
  if (!naPierwszymPlanie() || tcgetattr(terminal, &teraz) != 0) return;
  const bool juzSurowe = (teraz.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
                         (teraz.c_iflag & IXON) == 0 && surowy != 0;
  if (juzSurowe || tcsetattr(terminal, TCSANOW, &surowe) != 0) return;
  surowy = 1;
  napisz(kZacheta, sizeof kZacheta - 1);
}

// Puts the settings back as found, and ends the prompt's line.
void oddaj() {
  if (surowy == 0) return;
  surowy = 0;
  if (!naPierwszymPlanie()) return;
  tcsetattr(terminal, TCSANOW, &zastane);
  napisz("\n", 1);
}

void ustaw(int sygnal, void (*obsluga)(int)) {
  struct sigaction dzialanie {};
  dzialanie.sa_handler = obsluga;
  sigemptyset(&dzialanie.sa_mask);
  // One handler at a time: none of them may interrupt another.
  for (int inny : kSygnalyKonca) sigaddset(&dzialanie.sa_mask, inny);
  sigaddset(&dzialanie.sa_mask, SIGTSTP);
  sigaddset(&dzialanie.sa_mask, SIGCONT);
  dzialanie.sa_flags = SA_RESTART;
  sigaction(sygnal, &dzialanie, nullptr);
}

// Raises `sygnal` again with its default action, which ends or stops lampka.
void zPowrotem(int sygnal) {
  ustaw(sygnal, SIG_DFL);
  raise(sygnal);
  sigset_t tylkoTen;
  sigemptyset(&tylkoTen);
  sigaddset(&tylkoTen, sygnal);
  sigprocmask(SIG_UNBLOCK, &tylkoTen, nullptr);
}

extern "C" void naKoniec(int sygnal) {
  oddaj();
  zPowrotem(sygnal);
}

extern "C" void naZatrzymanie(int sygnal) {
  const int blad = errno;
  oddaj();
  zPowrotem(sygnal);
  // Continued: the handler for SIGCONT, blocked until this one returns, takes over.
  ustaw(sygnal, naZatrzymanie);
  errno = blad;
}

extern "C" void naWznowienie(int) {
  const int blad = errno;
  uzbroj();
  errno = blad;
}

// Waits for the first byte, then throws away whatever follows it less than a tenth of a
// second apart: the rest of the key, a paste, or a held key's repeats.
void czekajNaKlawisz() {
  char bajt = 0;
  ssize_t przeczytano = 0;
  while ((przeczytano = read(terminal, &bajt, 1)) < 0 && errno == EINTR) {
  }
  if (przeczytano <= 0) return;  // hung up
  for (;;) {
    pollfd gotowy{terminal, POLLIN, 0};
    const int wynik = poll(&gotowy, 1, 100);
    if (wynik < 0 && errno == EINTR) continue;
    if (wynik <= 0 || gotowy.revents != POLLIN || tcflush(terminal, TCIFLUSH) != 0) return;
  }
}

struct Obsluga {
  int sygnal;
  void (*obsluga)(int);
};

}  // namespace

void pauza() {
  if (isatty(0) == 0) return;
  terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  // In the background, setting the terminal stops lampka until it is brought to the
  // foreground, and the settings it then finds are the ones to put back.
  int ustawiono = -1;
  while (tcgetattr(terminal, &zastane) == 0 &&
         (ustawiono = tcsetattr(terminal, TCSANOW, &zastane)) != 0 && errno == EINTR) {
  }
  if (ustawiono != 0 || tcgetattr(terminal, &zastane) != 0) {
    close(terminal);
    return;
  }
  surowe = zastane;
  surowe.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  surowe.c_iflag &= ~static_cast<tcflag_t>(IXON);
  surowe.c_cc[VMIN] = 1;
  surowe.c_cc[VTIME] = 0;

  Obsluga obslugi[sizeof kSygnalyKonca / sizeof kSygnalyKonca[0] + 2] = {{SIGTSTP, naZatrzymanie},
                                                                         {SIGCONT, naWznowienie}};
  std::size_t ile = 2;
  for (int sygnal : kSygnalyKonca) obslugi[ile++] = {sygnal, naKoniec};

  sigset_t wszystkie, dawnaMaska;
  sigemptyset(&wszystkie);
  for (const Obsluga& o : obslugi) sigaddset(&wszystkie, o.sygnal);
  sigprocmask(SIG_BLOCK, &wszystkie, &dawnaMaska);
  struct sigaction dawne[sizeof obslugi / sizeof obslugi[0]] = {};
  for (std::size_t i = 0; i < ile; ++i) {
    sigaction(obslugi[i].sygnal, nullptr, &dawne[i]);
    // What lampka was started to ignore, it goes on ignoring.
    if (dawne[i].sa_handler != SIG_IGN) ustaw(obslugi[i].sygnal, obslugi[i].obsluga);
  }
  uzbroj();
  sigprocmask(SIG_SETMASK, &dawnaMaska, nullptr);

  czekajNaKlawisz();

  sigprocmask(SIG_BLOCK, &wszystkie, nullptr);
  oddaj();
  for (std::size_t i = 0; i < ile; ++i) sigaction(obslugi[i].sygnal, &dawne[i], nullptr);
  sigprocmask(SIG_SETMASK, &dawnaMaska, nullptr);
  close(terminal);
  terminal = -1;
}
