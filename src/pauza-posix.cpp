#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, not C++
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "pauza.hpp"

namespace {

const char kZacheta[] = "Aby kontynuowac, nacisnij dowolny klawisz . . .";

// What a signal does to the pause.
enum class Skutek : unsigned char { Brak, Konczy, Zatrzymuje, Wznawia };

struct Sygnal {
  int numer;
  Skutek skutek;
};

// Every signal whose default is to end, stop or continue a process, but KILL and STOP,
// which cannot be caught. The real-time signals, which end it too, are added at run time.
const Sygnal kSygnaly[] = {
    {SIGHUP, Skutek::Konczy},      {SIGINT, Skutek::Konczy},      {SIGQUIT, Skutek::Konczy},
    {SIGILL, Skutek::Konczy},      {SIGTRAP, Skutek::Konczy},     {SIGABRT, Skutek::Konczy},
    {SIGBUS, Skutek::Konczy},      {SIGFPE, Skutek::Konczy},      {SIGUSR1, Skutek::Konczy},
    {SIGSEGV, Skutek::Konczy},     {SIGUSR2, Skutek::Konczy},     {SIGPIPE, Skutek::Konczy},
    {SIGALRM, Skutek::Konczy},     {SIGTERM, Skutek::Konczy},     {SIGXCPU, Skutek::Konczy},
    {SIGXFSZ, Skutek::Konczy},     {SIGSYS, Skutek::Konczy},      {SIGPROF, Skutek::Konczy},
    {SIGVTALRM, Skutek::Konczy},
#ifdef SIGPOLL
    {SIGPOLL, Skutek::Konczy},
#endif
#ifdef SIGEMT
    {SIGEMT, Skutek::Konczy},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Skutek::Konczy},
#endif
#ifdef SIGPWR
    {SIGPWR, Skutek::Konczy},
#endif
#ifdef SIGLOST
    {SIGLOST, Skutek::Konczy},
#endif
    {SIGTSTP, Skutek::Zatrzymuje}, {SIGTTIN, Skutek::Zatrzymuje}, {SIGTTOU, Skutek::Zatrzymuje},
    {SIGCONT, Skutek::Wznawia},
};

// Set by the handler, read and cleared by the wait.
volatile sig_atomic_t odebrane[NSIG];

}  // namespace

extern "C" {
// Only notes the signal. The handled signals are blocked but while the pause waits in
// pselect, which then returns, so that the wait acts on them in its own time.
static void odbierz(int sygnal) { odebrane[sygnal] = 1; }
}

namespace {

// While it lives, the handler takes every signal in the table, but those that lampka
// was started to ignore; they are blocked but while the pause waits. Then every action
// and the signal mask are put back as they were.
class Obslugi {
 public:
  Obslugi() {
    for (const Sygnal& s : kSygnaly) skutki_[s.numer] = s.skutek;
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) skutki_[s] = Skutek::Konczy;
#endif
    // One that stays ignored is never blocked either: a blocked signal stays pending
    // even when it is ignored. Ignoring CONT does not keep lampka from being
    // continued, so CONT is always taken.
    sigemptyset(&nasze_);
    for (int s = 1; s < NSIG; ++s) {
      if (skutki_[s] == Skutek::Brak) continue;
      sigaction(s, nullptr, &zastane_[s]);
      if (zastane_[s].sa_handler != SIG_IGN || s == SIGCONT) sigaddset(&nasze_, s);
    }
    sigprocmask(SIG_BLOCK, &nasze_, &zastanaMaska_);
    naCzasCzekania_ = zastanaMaska_;
    sigdelset(&naCzasCzekania_, SIGCONT);
    struct sigaction nasza = {};
    nasza.sa_handler = odbierz;
    nasza.sa_mask = nasze_;
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&nasze_, s) == 1) sigaction(s, &nasza, nullptr);
    }
  }
  ~Obslugi() {
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&nasze_, s) == 1) sigaction(s, &zastane_[s], nullptr);
    }
    sigprocmask(SIG_SETMASK, &zastanaMaska_, nullptr);
  }
  Obslugi(const Obslugi&) = delete;
  Obslugi& operator=(const Obslugi&) = delete;

  Skutek skutek(int sygnal) const { return skutki_[sygnal]; }

  // The signals that came while lampka was stopped outside pselect, are still pending,
  // and end the wait. One that its parent blocked stays pending for the parent's sake.
  sigset_t czekajaceKonce() const {
    sigset_t czekajace, konce;
    sigpending(&czekajace);
    sigemptyset(&konce);
    for (int s = 1; s < NSIG; ++s) {
      if (skutki_[s] == Skutek::Konczy && sigismember(&nasze_, s) == 1 &&
          sigismember(&zastanaMaska_, s) == 0 && sigismember(&czekajace, s) == 1) {
        sigaddset(&konce, s);
      }
    }
    return konce;
  }

  // Whether `sygnal` may stop lampka: not when its parent made it ignore or block it.
  bool mozeZatrzymac(int sygnal) const {
    return zastane_[sygnal].sa_handler != SIG_IGN && sigismember(&zastanaMaska_, sygnal) == 0;
  }

  const sigset_t& naCzasCzekania() const { return naCzasCzekania_; }

 private:
  Skutek skutki_[NSIG] = {};
  struct sigaction zastane_[NSIG] = {};
  sigset_t nasze_{};  // the signals the handler takes
  sigset_t zastanaMaska_{};
  sigset_t naCzasCzekania_{};
};

bool takieSame(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// One wait for a key at the controlling terminal. Handlers only note signals, so
// everything here runs in the wait's own order, and no handler touches the terminal.
class Czekanie {
 public:
  explicit Czekanie(int terminal) : terminal_(terminal) {}
  // Puts the terminal back; a signal that ended the wait is raised again, and ends
  // lampka once `obslugi_` has put its action back.
  ~Czekanie() {
    oddaj();
    if (koniec_ != 0) raise(koniec_);
  }
  Czekanie(const Czekanie&) = delete;
  Czekanie& operator=(const Czekanie&) = delete;

  void naKlawisz() {
    if (pierwszyBajt()) wyrzucReszte();
  }

 private:
  // Waits at the prompt for the key's first byte. False when the pause ends without one.
  bool pierwszyBajt() {
    for (;;) {
      if (!obsluzSygnaly()) return false;
      const pid_t grupa = tcgetpgrp(terminal_);
      if (grupa < 0) return false;  // the terminal hung up
      if (grupa != getpgrp()) {
        // The terminal is someone else's: lampka stops, as a job that would change its
        // settings does, until it is brought back.
        if (!zatrzymaj(SIGTTOU, true)) return false;
        continue;
      }
      if (!surowy()) return false;
      // pselect is never restarted after a handler: each signal comes back here as EINTR.
      const int wynik = czekaj(nullptr);
      if (wynik < 0 && errno == EINTR) continue;
      if (wynik < 0) return false;
      if (!naPierwszymPlanie()) continue;
      char bajt = 0;
      return read(terminal_, &bajt, 1) == 1;  // else the terminal hung up
    }
  }

  // Throws away what follows the first byte less than a tenth of a second apart: the
  // rest of the key, or a paste. Once the key is taken, nothing prompts or waits again.
  void wyrzucReszte() {
    for (;;) {
      if (!obsluzSygnaly() || !naPierwszymPlanie()) return;
      timespec dziesiata{0, 100000000};
      const int wynik = czekaj(&dziesiata);
      if (wynik < 0 && errno == EINTR) continue;
      if (wynik <= 0 || tcflush(terminal_, TCIFLUSH) != 0) return;
    }
  }

  int czekaj(const timespec* najdluzej) {
    fd_set gotowe;
    FD_ZERO(&gotowe);
    FD_SET(terminal_, &gotowe);
    return pselect(terminal_ + 1, &gotowe, nullptr, nullptr, najdluzej, &obslugi_.naCzasCzekania());
  }

  // Acts on the signals noted since the last look. False when one ends the wait.
  bool obsluzSygnaly() {
    const sigset_t konce = obslugi_.czekajaceKonce();
    for (int s = 1; s < NSIG; ++s) {
      if (odebrane[s] == 0 && sigismember(&konce, s) == 0) continue;
      odebrane[s] = 0;
      if (obslugi_.skutek(s) == Skutek::Konczy) {
        koniec_ = s;
        return false;
      }
      if (obslugi_.skutek(s) == Skutek::Zatrzymuje) {
        oddaj();
        // An orphaned process group is not stopped: back to raw, with no second prompt.
        if (!zatrzymaj(s, false)) cicho_ = true;
      }
      // After CONT, surowy() sees what changed while lampka was stopped.
    }
    return true;
  }

  // Stops lampka with `sygnal`'s default action, alone or with its process group, as
  // the terminal stops a background job. Returns whether it was stopped and continued:
  // not where its parent ignores or blocks the signal, nor in an orphaned process
  // group, where the kernel discards the stop.
  bool zatrzymaj(int sygnal, bool grupa) {
    if (!obslugi_.mozeZatrzymac(sygnal)) return false;
    struct sigaction domyslna = {};
    struct sigaction nasza = {};
    domyslna.sa_handler = SIG_DFL;
    sigaction(sygnal, &domyslna, &nasza);
    kill(grupa ? 0 : getpid(), sygnal);
    sigset_t ten;
    sigemptyset(&ten);
    sigaddset(&ten, sygnal);
    sigprocmask(SIG_UNBLOCK, &ten, nullptr);  // stopped here, until continued
    sigprocmask(SIG_BLOCK, &ten, nullptr);
    sigaction(sygnal, &nasza, nullptr);
    sigset_t czekajace;
    sigpending(&czekajace);
    return sigismember(&czekajace, SIGCONT) == 1;
  }

  bool naPierwszymPlanie() const { return tcgetpgrp(terminal_) == getpgrp(); }

  // Keeps the terminal in raw mode with the prompt shown. After a stop it takes the
  // settings found then as the ones to put back, and prompts again. False when the
  // terminal cannot be switched, so that lampka never waits in line mode.
  bool surowy() {
    termios teraz{};
    if (tcgetattr(terminal_, &teraz) != 0) return false;
    if (surowy_ && takieSame(teraz, surowe_)) return true;  // nothing has changed them
    termios surowe = teraz;
    surowe.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    surowe.c_iflag &= ~static_cast<tcflag_t>(IXON);
    surowe.c_cc[VMIN] = 1;
    surowe.c_cc[VTIME] = 0;
    if (tcsetattr(terminal_, TCSANOW, &surowe) != 0 || tcgetattr(terminal_, &surowe_) != 0) {
      return false;
    }
    zastane_ = teraz;
    // Stopped by STOP, which cannot be caught, lampka left the prompt's line open.
    if (surowy_) napisz("\n");
    surowy_ = true;
    if (!cicho_) napisz(kZacheta);
    cicho_ = false;
    return true;
  }

  // Puts the settings back as found, and ends the prompt's line.
  void oddaj() {
    if (!surowy_ || !naPierwszymPlanie()) return;
    surowy_ = false;
    tcsetattr(terminal_, TCSANOW, &zastane_);
    napisz("\n");
  }

  void napisz(const char* tekst) {
    [[maybe_unused]] const ssize_t zapisano = write(terminal_, tekst, std::strlen(tekst));
  }

  const int terminal_;
  const Obslugi obslugi_;
  termios zastane_{};    // the settings to put back
  termios surowe_{};     // the same with no line editing, echo, signal keys or flow control
  bool surowy_ = false;  // whether the terminal is in `surowe_`, with the prompt's line open
  bool cicho_ = false;   // the next switch to raw writes no prompt
  int koniec_ = 0;       // the signal that ended the wait
};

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
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  Czekanie(terminal).naKlawisz();
  close(terminal);
}
