#include "sygnaly.hpp"

#include <unistd.h>

#include <cstdlib>

namespace {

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

// The handler runs only while the wait lets signals through, and blocks the others
// while it runs, so it appends to this queue alone: the signals in the order it took
// them. A queue that is full drops the rest, of which the first ending one is no part.
constexpr int kMiejsca = 2 * (kOstatniSygnal + 1);
volatile sig_atomic_t kolejka[kMiejsca];
volatile sig_atomic_t wKolejce = 0;
sig_atomic_t odczytane = 0;  // of them, by nastepny()

bool wziety(int sygnal) {
  for (sig_atomic_t i = odczytane; i < wKolejce; ++i) {
    if (kolejka[i] == sygnal) return true;
  }
  return false;
}

}  // namespace

extern "C" {
static void zanotuj(int sygnal) {
  if (sygnal > 0 && sygnal <= kOstatniSygnal && wKolejce < kMiejsca) {
    kolejka[wKolejce] = sygnal;
    wKolejce = wKolejce + 1;
  }
}
}

Sygnaly::Sygnaly() {
  for (const Sygnal& s : kSygnaly) skutki_[s.numer] = s.skutek;
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= std::min(SIGRTMAX, kOstatniSygnal); ++s) skutki_[s] = Skutek::Konczy;
#endif
  // One that stays ignored is never blocked either: a blocked signal stays pending
  // even when it is ignored. Ignoring CONT does not keep lampka from being continued,
  // so CONT is always taken.
  sigemptyset(&nasze_);
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (skutki_[s] == Skutek::Brak) continue;
    sigaction(s, nullptr, &zastane_[s]);
    if (zastane_[s].sa_handler != SIG_IGN || s == SIGCONT) sigaddset(&nasze_, s);
  }
  sigprocmask(SIG_BLOCK, &nasze_, &zastanaMaska_);
  naCzasCzekania_ = zastanaMaska_;
  sigdelset(&naCzasCzekania_, SIGCONT);
  struct sigaction nasza = {};
  nasza.sa_handler = zanotuj;
  nasza.sa_mask = nasze_;
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (sigismember(&nasze_, s) == 1) sigaction(s, &nasza, nullptr);
  }
}

Sygnaly::~Sygnaly() {
  przywroc();
  sigprocmask(SIG_SETMASK, &zastanaMaska_, nullptr);
}

void Sygnaly::przywroc() {
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (sigismember(&nasze_, s) == 1) sigaction(s, &zastane_[s], nullptr);
  }
}

int Sygnaly::nastepny() {
  if (odczytane < wKolejce) return kolejka[odczytane++];
  odczytane = 0;
  wKolejce = 0;
  return 0;
}

int Sygnaly::czekajacyKoniec() const {
  sigset_t czekajace;
  sigpending(&czekajace);
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (skutki_[s] == Skutek::Konczy && sigismember(&nasze_, s) == 1 &&
        sigismember(&zastanaMaska_, s) == 0 && sigismember(&czekajace, s) == 1) {
      return s;
    }
  }
  return 0;
}

bool Sygnaly::mozeZatrzymac(int sygnal) const {
  return zastane_[sygnal].sa_handler != SIG_IGN && sigismember(&zastanaMaska_, sygnal) == 0;
}

// Sending a stop signal discards a CONT still pending, so CONT is let through and
// taken as it comes; one that comes once the stop is sent makes the kernel drop it.
bool Sygnaly::zatrzymaj(int sygnal, bool grupa) {
  if (!mozeZatrzymac(sygnal)) return false;
  przepusc(SIGCONT, true);
  if (!wziety(SIGCONT)) {
    struct sigaction domyslna = {};
    struct sigaction nasza = {};
    domyslna.sa_handler = SIG_DFL;
    sigaction(sygnal, &domyslna, &nasza);
    kill(grupa ? 0 : getpid(), sygnal);
    if (wziety(SIGCONT)) {
      // Came as the stop was sent: an ignored signal that is pending is discarded.
      struct sigaction ignoruj = {};
      ignoruj.sa_handler = SIG_IGN;
      sigaction(sygnal, &ignoruj, nullptr);
    }
    przepusc(sygnal, true);  // stopped here, until continued
    przepusc(sygnal, false);
    sigaction(sygnal, &nasza, nullptr);
  }
  przepusc(SIGCONT, false);
  // What came while it was stopped, such as a TERM before the CONT, is taken now, as
  // the wait would; the kernel hands such signals over lowest number first.
  sigset_t maska;
  sigprocmask(SIG_SETMASK, &naCzasCzekania_, &maska);
  sigprocmask(SIG_SETMASK, &maska, nullptr);
  return wziety(SIGCONT);
}

void Sygnaly::zakoncz(int sygnal) {
  // What came after it stays blocked, and ends with lampka, unseen.
  przywroc();
  sigset_t maska = zastanaMaska_;
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (sigismember(&nasze_, s) == 1 && s != sygnal) sigaddset(&maska, s);
  }
  raise(sygnal);
  sigprocmask(SIG_SETMASK, &maska, nullptr);
  std::exit(128 + sygnal);
}

void Sygnaly::przepusc(int sygnal, bool tak) {
  sigset_t ten;
  sigemptyset(&ten);
  sigaddset(&ten, sygnal);
  sigprocmask(tak ? SIG_UNBLOCK : SIG_BLOCK, &ten, nullptr);
}

// Called with the handler's signals blocked, as the queue is then.
void Sygnaly::zapomnij(int sygnal) {
  sig_atomic_t zostaja = odczytane;
  for (sig_atomic_t i = odczytane; i < wKolejce; ++i) {
    if (kolejka[i] != sygnal) kolejka[zostaja++] = kolejka[i];
  }
  wKolejce = zostaja;
}
