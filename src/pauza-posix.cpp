#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, not C++
#include <sys/stat.h>
#include <termios.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX, not C++
#include <unistd.h>
#ifdef LAMPKA_HAVE_PPOLL
#include <poll.h>
#else
#include <sys/select.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Every signal whose default is to end, stop or continue a process on this system,
// but KILL and STOP, which cannot be caught. The real-time signals, which end it too,
// are added at run time.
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
#if defined(SIGPWR) && defined(__linux__)  // NetBSD and illumos ignore it
    {SIGPWR, Skutek::Konczy},
#endif
#ifdef SIGLOST
    {SIGLOST, Skutek::Konczy},
#endif
    {SIGTSTP, Skutek::Zatrzymuje}, {SIGTTIN, Skutek::Zatrzymuje}, {SIGTTOU, Skutek::Zatrzymuje},
    {SIGCONT, Skutek::Wznawia},
};

// The largest signal number: NSIG counts the real-time signals on Linux, but not on
// FreeBSD, where they go up to _SIG_MAXSIG. Every array and loop here stops at it.
#ifdef _SIG_MAXSIG
constexpr int kOstatni = std::max(NSIG - 1, _SIG_MAXSIG);
#else
constexpr int kOstatni = NSIG - 1;
#endif

// Set by the handler: for each signal, when it came last since the wait looked, as a
// count of the signals that came; 0 if it has not come.
volatile sig_atomic_t odebrane[kOstatni + 1];
volatile sig_atomic_t odebranych = 0;

}  // namespace

extern "C" {
// Only notes the signal. The handled signals are blocked, in the handler too, but
// while the pause waits, so that the wait acts on them in its own time and order.
static void odbierz(int sygnal) {
  if (sygnal > 0 && sygnal <= kOstatni) {
    odebranych = odebranych + 1;
    odebrane[sygnal] = odebranych;
  }
}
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
    for (int s = SIGRTMIN; s <= std::min(SIGRTMAX, kOstatni); ++s) skutki_[s] = Skutek::Konczy;
#endif
    // One that stays ignored is never blocked either: a blocked signal stays pending
    // even when it is ignored. Ignoring CONT does not keep lampka from being
    // continued, so CONT is always taken.
    sigemptyset(&nasze_);
    for (int s = 1; s <= kOstatni; ++s) {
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
    for (int s = 1; s <= kOstatni; ++s) {
      if (sigismember(&nasze_, s) == 1) sigaction(s, &nasza, nullptr);
    }
  }
  ~Obslugi() {
    for (int s = 1; s <= kOstatni; ++s) {
      if (sigismember(&nasze_, s) == 1) sigaction(s, &zastane_[s], nullptr);
    }
    sigprocmask(SIG_SETMASK, &zastanaMaska_, nullptr);
  }
  Obslugi(const Obslugi&) = delete;
  Obslugi& operator=(const Obslugi&) = delete;

  Skutek skutek(int sygnal) const { return skutki_[sygnal]; }

  // The signals that came while lampka was stopped outside the wait, are still
  // pending, and end it. One that its parent blocked stays pending for its sake.
  bool czekaKoniec(const sigset_t& czekajace, int& sygnal) const {
    for (int s = 1; s <= kOstatni; ++s) {
      if (skutki_[s] == Skutek::Konczy && sigismember(&nasze_, s) == 1 &&
          sigismember(&zastanaMaska_, s) == 0 && sigismember(&czekajace, s) == 1) {
        sygnal = s;
        return true;
      }
    }
    return false;
  }

  // Whether `sygnal` may stop lampka: not when its parent made it ignore or block it.
  bool mozeZatrzymac(int sygnal) const {
    return zastane_[sygnal].sa_handler != SIG_IGN && sigismember(&zastanaMaska_, sygnal) == 0;
  }

  const sigset_t& naCzasCzekania() const { return naCzasCzekania_; }

 private:
  Skutek skutki_[kOstatni + 1] = {};
  struct sigaction zastane_[kOstatni + 1] = {};
  sigset_t nasze_{};  // the signals the handler takes
  sigset_t zastanaMaska_{};
  sigset_t naCzasCzekania_{};
};

bool takieSame(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

bool czeka(int sygnal) {
  sigset_t czekajace;
  sigpending(&czekajace);
  return sigismember(&czekajace, sygnal) == 1;
}

void wlacz(int sygnal, int jak) {
  sigset_t ten;
  sigemptyset(&ten);
  sigaddset(&ten, sygnal);
  sigprocmask(jak, &ten, nullptr);
}

timespec teraz() {
  timespec czas{};
  clock_gettime(CLOCK_MONOTONIC, &czas);
  return czas;
}

// What is left of `do_`, at most `najwyzej`; false when nothing is.
bool zostalo(const timespec& do_, long najwyzej, timespec& ile) {
  const timespec t = teraz();
  long long ns = (static_cast<long long>(do_.tv_sec) - t.tv_sec) * 1000000000LL +
                 (static_cast<long long>(do_.tv_nsec) - t.tv_nsec);
  if (ns <= 0) return false;
  ns = std::min(ns, static_cast<long long>(najwyzej));
  ile.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ile.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return true;
}

const long kDziesiata = 100000000L;  // ns

// Where the terminal's foreground is, as far as this process can see.
enum class Plan : unsigned char {
  Pierwszy,  // lampka's group has it
  Tlo,       // another group has it
  Nieznany,  // lampka's group lies outside its PID namespace, so neither can be told
  Koniec,    // the terminal hung up
};

// One wait for a key at the controlling terminal, which it holds open with no
// blocking, so that no read or write ever waits outside the wait itself. Handlers only
// note signals, so everything here runs in the wait's own order.
class Czekanie {
 public:
  Czekanie(int terminal, const Obslugi& obslugi) : terminal_(terminal), obslugi_(obslugi) {}
  ~Czekanie() { oddaj(); }
  Czekanie(const Czekanie&) = delete;
  Czekanie& operator=(const Czekanie&) = delete;

  // Waits for a key and takes it whole. Returns the signal that ended the wait, or 0.
  int naKlawisz() {
    if (pierwszyBajt()) wyrzucReszte();
    return koniec_;
  }

 private:
  // Waits at the prompt for the key's first byte. False when the pause ends without one.
  bool pierwszyBajt() {
    for (;;) {
      if (!obsluzSygnaly()) return false;
      const Plan gdzie = plan();
      if (gdzie == Plan::Koniec) return false;
      if (gdzie == Plan::Tlo) {
        // The terminal is someone else's: lampka's job stops, as a job that would change
        // its settings does, until it is brought back.
        if (!zatrzymaj(SIGTTOU, true, odebranych)) return false;
        continue;
      }
      if (!surowy(gdzie)) return false;
      // A tenth of a second at most, so that settings that another program puts back
      // meanwhile, a second lampka among them, are seen without a key.
      const timespec dziesiata{0, kDziesiata};
      const int wynik = czekaj(&dziesiata);
      // The wait is never restarted after a handler: each signal comes back as EINTR.
      if (wynik < 0 && errno == EINTR) continue;
      if (wynik < 0) return false;
      if (wynik == 0 || plan() == Plan::Tlo) continue;
      char bajt = 0;
      const ssize_t n = read(terminal_, &bajt, 1);
      if (n == 1) return true;
      if (n == 0) return false;  // hung up
      // Another reader of the terminal took the byte first, or a signal came.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
  }

  // Throws away what follows the first byte less than a tenth of a second apart: the
  // rest of the key, or a paste; for a second at most, so that a terminal that keeps
  // sending does not hold lampka. Once the key is taken, nothing prompts or waits again.
  void wyrzucReszte() {
    timespec do_ = teraz();
    do_.tv_sec += 1;
    for (;;) {
      if (!obsluzSygnaly() || plan() == Plan::Tlo) return;
      timespec ile{};
      if (!zostalo(do_, kDziesiata, ile)) return;
      const int wynik = czekaj(&ile);
      if (wynik < 0 && errno == EINTR) continue;
      if (wynik <= 0 || tcflush(terminal_, TCIFLUSH) != 0) return;
    }
  }

  // Waits until the terminal can be read, or written to with `naZapis`; the only
  // place where lampka waits, and where signals come.
  int czekaj(const timespec* najdluzej, bool naZapis = false) {
    return czekajNa(terminal_, naZapis, najdluzej, obslugi_.naCzasCzekania());
  }

  // Waits with the signal mask `maska` until `fd` is ready, `najdluzej` passes or a
  // signal comes; with `fd` -1, for one of the last two alone.
  static int czekajNa(int fd, bool naZapis, const timespec* najdluzej, const sigset_t& maska) {
#ifdef LAMPKA_HAVE_PPOLL
    pollfd gotowe{fd, static_cast<short>(naZapis ? POLLOUT : POLLIN), 0};
    return ppoll(&gotowe, fd < 0 ? 0 : 1, najdluzej, &maska);
#else
    fd_set gotowe;
    FD_ZERO(&gotowe);
    if (fd >= 0) FD_SET(fd, &gotowe);
    return pselect(fd + 1, naZapis ? nullptr : &gotowe, naZapis ? &gotowe : nullptr, nullptr,
                   najdluzej, &maska);
#endif
  }

  // Acts on the signals noted since the last look, in the order they came, and on
  // those still pending. False when one ends the wait.
  bool obsluzSygnaly() {
    struct Odebrany {
      sig_atomic_t kiedy;
      int sygnal;
    };
    Odebrany kolejne[kOstatni + 1];
    int ile = 0;
    for (int s = 1; s <= kOstatni; ++s) {
      if (odebrane[s] != 0) kolejne[ile++] = {odebrane[s], s};
      odebrane[s] = 0;
    }
    std::sort(kolejne, kolejne + ile,
              [](const Odebrany& a, const Odebrany& b) { return a.kiedy < b.kiedy; });
    sig_atomic_t wznowiono = 0;
    for (int i = 0; i < ile; ++i) {
      if (kolejne[i].sygnal == SIGCONT) wznowiono = kolejne[i].kiedy;
    }
    for (int i = 0; i < ile; ++i) {
      const int s = kolejne[i].sygnal;
      if (obslugi_.skutek(s) == Skutek::Konczy) {
        koniec_ = s;
        return false;
      }
      // A CONT that came after a stop cancels it, as the kernel would have.
      if (obslugi_.skutek(s) == Skutek::Zatrzymuje && kolejne[i].kiedy > wznowiono &&
          !czeka(SIGCONT)) {
        oddaj();  // which may wait, and so take a CONT
        // An orphaned process group, or the first process of a PID namespace, is not
        // stopped: back to raw, with no second prompt.
        if (!zatrzymaj(s, false, kolejne[i].kiedy)) cicho_ = true;
      }
      // After CONT, surowy() sees what changed while lampka was stopped.
    }
    sigset_t czekajace;
    sigpending(&czekajace);
    return !obslugi_.czekaKoniec(czekajace, koniec_);
  }

  // Stops lampka with `sygnal`'s default action, alone or with its process group, as
  // the terminal stops a background job. Returns whether it was continued: not where
  // its parent ignores or blocks the signal, nor where the kernel discards the stop. A
  // stop signal that is sent discards a CONT still pending, so CONT is taken here as it
  // comes, and one that came after `przed`, the count of signals when the stop was
  // called for, cancels it.
  bool zatrzymaj(int sygnal, bool grupa, sig_atomic_t przed) {
    if (!obslugi_.mozeZatrzymac(sygnal)) return false;
    wlacz(SIGCONT, SIG_UNBLOCK);
    // The kernel drops a CONT that comes just before lampka's own stop signal, before
    // lampka has taken it: a supervisor's CONT that follows its TSTP at once is awaited
    // first, for a hundredth of a second.
    sigset_t tylkoCont;
    sigprocmask(SIG_BLOCK, nullptr, &tylkoCont);
    timespec do_ = teraz();
    do_.tv_nsec += kDziesiata / 10;
    for (timespec ile{}; odebrane[SIGCONT] <= przed && zostalo(do_, kDziesiata, ile);) {
      czekajNa(-1, false, &ile, tylkoCont);
    }
    if (odebrane[SIGCONT] <= przed) {
      struct sigaction domyslna = {};
      struct sigaction nasza = {};
      domyslna.sa_handler = SIG_DFL;
      sigaction(sygnal, &domyslna, &nasza);
      kill(grupa ? 0 : getpid(), sygnal);
      if (odebrane[SIGCONT] > przed) {
        // Came as the stop was sent: an ignored signal that is pending is discarded.
        struct sigaction ignoruj = {};
        ignoruj.sa_handler = SIG_IGN;
        sigaction(sygnal, &ignoruj, nullptr);
      }
      wlacz(sygnal, SIG_UNBLOCK);  // stopped here, until continued
      wlacz(sygnal, SIG_BLOCK);
      sigaction(sygnal, &nasza, nullptr);
    }
    wlacz(SIGCONT, SIG_BLOCK);
    return odebrane[SIGCONT] > przed;
  }

  Plan plan() const {
    const pid_t grupa = tcgetpgrp(terminal_);
    if (grupa < 0) return Plan::Koniec;
    const pid_t nasza = getpgrp();
    if (nasza == 0) return Plan::Nieznany;
    return grupa == nasza ? Plan::Pierwszy : Plan::Tlo;
  }

  // Sets the terminal's settings. Where the foreground cannot be told, the kernel
  // tells it: a job in the background that changes them is sent TTOU, which lampka
  // then takes, rather than leaving it blocked, which would let the change through.
  // Whether the change went through: not where it fails, nor where the kernel stops
  // lampka's job for it, which it has sent TTOU, as lampka itself cannot be stopped.
  bool ustaw(const termios& ustawienia, Plan gdzie) {
    if (gdzie != Plan::Nieznany) return tcsetattr(terminal_, TCSANOW, &ustawienia) == 0;
    if (!obslugi_.mozeZatrzymac(SIGTTOU)) return false;
    wlacz(SIGTTOU, SIG_UNBLOCK);
    const bool zmieniono = tcsetattr(terminal_, TCSANOW, &ustawienia) == 0;
    wlacz(SIGTTOU, SIG_BLOCK);
    odebrane[SIGTTOU] = 0;  // the kernel's, not a stop to act on
    return zmieniono;
  }

  // Keeps the terminal in raw mode with the prompt shown. When the settings are not
  // lampka's own (at the start, after a stop, or put back by another program), it
  // takes them as the ones to put back, and prompts again. False means no pause, so
  // that lampka never waits in line mode.
  bool surowy(Plan gdzie) {
    termios teraz{};
    if (tcgetattr(terminal_, &teraz) != 0) return false;
    if (surowy_ && takieSame(teraz, surowe_)) return true;
    termios surowe = teraz;
    surowe.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    surowe.c_iflag &= ~static_cast<tcflag_t>(IXON);
    surowe.c_cc[VMIN] = 1;
    surowe.c_cc[VTIME] = 0;
    if (!ustaw(surowe, gdzie) || tcgetattr(terminal_, &surowe_) != 0) return false;
    zastane_ = teraz;
    surowy_ = true;
    if (!cicho_) napisz(kZacheta);
    cicho_ = false;
    return true;
  }

  // Puts the settings back as found, if the terminal still has lampka's own: those
  // that another program has set meanwhile stay. Found as they are, as where a second
  // lampka found the first one's, they are left alone, for the one that set them to
  // put back. Then ends the prompt's line.
  void oddaj() {
    const Plan gdzie = plan();
    if (!surowy_ || gdzie == Plan::Tlo || gdzie == Plan::Koniec) return;
    surowy_ = false;
    termios teraz{};
    if (!takieSame(zastane_, surowe_) && tcgetattr(terminal_, &teraz) == 0 &&
        takieSame(teraz, surowe_)) {
      ustaw(zastane_, gdzie);
    }
    napisz("");
  }

  // Writes `tekst` on a line of its own: ends the prompt's line first, if it is open.
  // An empty text only ends it.
  void napisz(const char* tekst) {
    if (liniaOtwarta_) zapisz("\n");
    if (*tekst != '\0') zapisz(tekst);
    liniaOtwarta_ = *tekst != '\0';
  }

  // Waits while another writer holds the terminal, or its output is held, but not past
  // a signal, which the wait then acts on: the rest of the text is left out.
  void zapisz(const char* tekst) {
    for (std::size_t reszta = std::strlen(tekst); reszta > 0;) {
      const ssize_t n = write(terminal_, tekst, reszta);
      if (n > 0) {
        tekst += n;
        reszta -= static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || czekaj(nullptr, true) < 0) {
        return;
      }
    }
  }

  const int terminal_;
  const Obslugi& obslugi_;
  termios zastane_{};          // the settings to put back
  termios surowe_{};           // the same with no line editing, echo, signal keys or flow control
  bool surowy_ = false;        // whether the terminal was left in `surowe_`
  bool liniaOtwarta_ = false;  // the prompt's line has no line end yet
  bool cicho_ = false;         // the next switch to raw writes no prompt
  int koniec_ = 0;             // the signal that ended the wait
};

// A pipe or a socket is read by another program, which may share the terminal: a
// pager saves its settings when it starts and puts them back when it quits, and would
// cover the prompt meanwhile.
bool czytaInnyProgram(int fd) {
  struct stat plik = {};
  return fstat(fd, &plik) == 0 && (S_ISFIFO(plik.st_mode) || S_ISSOCK(plik.st_mode));
}

// Whether the wait can watch `fd`: select's sets hold descriptors below FD_SETSIZE.
bool daSieCzekac(int fd) {
#ifdef LAMPKA_HAVE_PPOLL
  return fd >= 0;
#else
  return fd >= 0 && fd < FD_SETSIZE;
#endif
}

}  // namespace

void pauza() {
  if (isatty(0) == 0 || czytaInnyProgram(1)) return;
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal < 0) return;
  int koniec = 0;
  if (daSieCzekac(terminal)) {
    const Obslugi obslugi;
    koniec = Czekanie(terminal, obslugi).naKlawisz();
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
