#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, not C++
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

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

// Switches to `surowe` and prompts. Once more after a stop, it prompts again on a line
// of its own. In the background the terminal belongs to someone else, and is left alone.
void uzbroj() {
  if (!naPierwszymPlanie() || tcsetattr(terminal, TCSANOW, &surowe) != 0) return;
  // Stopped by STOP, which cannot be caught, lampka left the prompt's line open.
  if (surowy != 0) napisz("\n", 1);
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

// Raises `sygnal` again with its default action, which ends or stops lampka, and
// returns the action it had until then.
struct sigaction zPowrotem(int sygnal) {
  struct sigaction domyslne {
  }, dotad{};
  domyslne.sa_handler = SIG_DFL;
  sigemptyset(&domyslne.sa_mask);
  sigaction(sygnal, &domyslne, &dotad);
  raise(sygnal);
  sigset_t tylkoTen;
  sigemptyset(&tylkoTen);
  sigaddset(&tylkoTen, sygnal);
  sigprocmask(SIG_UNBLOCK, &tylkoTen, nullptr);
  return dotad;
}

extern "C" void naKoniec(int sygnal) {
  oddaj();
  zPowrotem(sygnal);
}

extern "C" void naZatrzymanie(int sygnal) {
  const int blad = errno;
  oddaj();
  const struct sigaction obsluga = zPowrotem(sygnal);
  // Continued: the handler for SIGCONT, blocked until this one returns, takes over.
  sigaction(sygnal, &obsluga, nullptr);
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
  // In the background, tcdrain stops lampka, before anything changes, until it is
  // brought to the foreground; the settings it then finds are the ones to put back.
  if (tcdrain(terminal) != 0 || tcgetattr(terminal, &zastane) != 0) {
    close(terminal);
    return;
  }
  surowe = zastane;
  surowe.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  surowe.c_iflag &= ~static_cast<tcflag_t>(IXON);
  surowe.c_cc[VMIN] = 1;
  surowe.c_cc[VTIME] = 0;

  Obsluga obslugi[std::size(kSygnalyKonca) + 2] = {{SIGTSTP, naZatrzymanie},
                                                   {SIGCONT, naWznowienie}};
  for (std::size_t i = 0; i < std::size(kSygnalyKonca); ++i) {
    obslugi[i + 2] = {kSygnalyKonca[i], naKoniec};
  }

  // One handler at a time: each blocks all the others while it runs.
  struct sigaction nasza {};
  sigemptyset(&nasza.sa_mask);
  for (const Obsluga& o : obslugi) sigaddset(&nasza.sa_mask, o.sygnal);
  nasza.sa_flags = SA_RESTART;
  sigset_t dawnaMaska;
  sigprocmask(SIG_BLOCK, &nasza.sa_mask, &dawnaMaska);
  struct sigaction dawne[std::size(obslugi)] = {};
  for (std::size_t i = 0; i < std::size(obslugi); ++i) {
    sigaction(obslugi[i].sygnal, nullptr, &dawne[i]);
    // What lampka was started to ignore, it goes on ignoring.
    if (dawne[i].sa_handler != SIG_IGN) {
      nasza.sa_handler = obslugi[i].obsluga;
      sigaction(obslugi[i].sygnal, &nasza, nullptr);
    }
  }
  uzbroj();
  sigprocmask(SIG_SETMASK, &dawnaMaska, nullptr);

  czekajNaKlawisz();

  sigprocmask(SIG_BLOCK, &nasza.sa_mask, nullptr);
  oddaj();
  for (std::size_t i = 0; i < std::size(obslugi); ++i) {
    sigaction(obslugi[i].sygnal, &dawne[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &dawnaMaska, nullptr);
  close(terminal);
  terminal = -1;
}
