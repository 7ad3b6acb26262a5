#include "sygnaly.hpp"

#include <unistd.h>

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

// Set by the handler: for each signal, when it came last since the wait looked, as a
// count of the signals that came; 0 if it has not come.
volatile sig_atomic_t odebrane[kOstatniSygnal + 1];
volatile sig_atomic_t odebranych = 0;

}  // namespace

extern "C" {
static void zanotuj(int sygnal) {
  if (sygnal > 0 && sygnal <= kOstatniSygnal) {
    odebranych = odebranych + 1;
    odebrane[sygnal] = odebranych;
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
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (sigismember(&nasze_, s) == 1) sigaction(s, &zastane_[s], nullptr);
  }
  sigprocmask(SIG_SETMASK, &zastanaMaska_, nullptr);
}

Odebrane Sygnaly::odbierz() {
  Odebrane kolejne{{}, 0};
  sig_atomic_t kiedy[kOstatniSygnal + 1] = {};
  for (int s = 1; s <= kOstatniSygnal; ++s) {
    if (odebrane[s] == 0) continue;
    kiedy[s] = odebrane[s];
    odebrane[s] = 0;
    kolejne.sygnaly[kolejne.ile++] = s;
  }
  std::sort(kolejne.sygnaly, kolejne.sygnaly + kolejne.ile,
            [&kiedy](int a, int b) { return kiedy[a] < kiedy[b]; });
  return kolejne;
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
  const sig_atomic_t przed = odebranych;
  przepusc(SIGCONT, true);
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
    przepusc(sygnal, true);  // stopped here, until continued
    przepusc(sygnal, false);
    sigaction(sygnal, &nasza, nullptr);
  }
  przepusc(SIGCONT, false);
  // What came meanwhile, such as a TERM before the CONT, is taken now, as the wait would.
  sigset_t maska;
  sigprocmask(SIG_SETMASK, &naCzasCzekania_, &maska);
  sigprocmask(SIG_SETMASK, &maska, nullptr);
  return odebrane[SIGCONT] > przed;
}

void Sygnaly::przepusc(int sygnal, bool tak) {
  sigset_t ten;
  sigemptyset(&ten);
  sigaddset(&ten, sygnal);
  sigprocmask(tak ? SIG_UNBLOCK : SIG_BLOCK, &ten, nullptr);
}

void Sygnaly::zapomnij(int sygnal) { odebrane[sygnal] = 0; }
