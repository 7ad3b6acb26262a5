#include "ustawienia.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

Plan ktoryPlan(int terminal) {
  const pid_t pierwszy = tcgetpgrp(terminal);
  if (pierwszy < 0) return Plan::Rozlaczony;
  const pid_t nasza = getpgrp();
  if (nasza == 0) return Plan::Nieznany;
  return pierwszy == nasza ? Plan::Nasz : Plan::Cudzy;
}

termios surowe(termios ustawienia) {
  ustawienia.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  ustawienia.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR | INLCR | BRKINT);
  ustawienia.c_cc[VMIN] = 1;
  ustawienia.c_cc[VTIME] = 0;
  return ustawienia;
}

namespace {

tcflag_t scalFlagi(tcflag_t zastane, tcflag_t nasze, tcflag_t teraz) {
  const tcflag_t zmienione = nasze ^ teraz;
  return (zastane & ~zmienione) | (teraz & zmienione);
}

speed_t scalPredkosc(speed_t zastana, speed_t nasza, speed_t teraz) {
  return teraz != nasza ? teraz : zastana;
}

}  // namespace

termios scal(const termios& zastane, const termios& nasze, const termios& teraz) {
  termios wynik = teraz;
  wynik.c_iflag = scalFlagi(zastane.c_iflag, nasze.c_iflag, teraz.c_iflag);
  wynik.c_oflag = scalFlagi(zastane.c_oflag, nasze.c_oflag, teraz.c_oflag);
  wynik.c_cflag = scalFlagi(zastane.c_cflag, nasze.c_cflag, teraz.c_cflag);
  wynik.c_lflag = scalFlagi(zastane.c_lflag, nasze.c_lflag, teraz.c_lflag);
  for (std::size_t i = 0; i < std::size(wynik.c_cc); ++i) {
    if (teraz.c_cc[i] == nasze.c_cc[i]) wynik.c_cc[i] = zastane.c_cc[i];
  }
  cfsetispeed(&wynik,
              scalPredkosc(cfgetispeed(&zastane), cfgetispeed(&nasze), cfgetispeed(&teraz)));
  cfsetospeed(&wynik,
              scalPredkosc(cfgetospeed(&zastane), cfgetospeed(&nasze), cfgetospeed(&teraz)));
  return wynik;
}

bool wciazSurowe(const termios& teraz) { return takieSame(surowe(teraz), teraz); }

bool takieSame(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

Ustawienia::Stan Ustawienia::trzymaj(Plan plan, bool poCont) {
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return Stan::Nie;
  if (!trzyma_) {
    zastane_ = teraz;
    return przelacz(teraz, plan, Stan::Przelaczone);
  }
  if (takieSame(teraz, nasze_)) return Stan::Trzyma;
  if ((teraz.c_lflag & ICANON) == 0) {
    // Raw still, with another program's change, which goes back with the rest; lampka's
    // own settings are set again, with no new prompt.
    zastane_ = scal(zastane_, nasze_, teraz);
    return przelacz(teraz, plan, Stan::Trzyma);
  }
  zastane_ = poCont ? teraz : scal(zastane_, nasze_, teraz);
  return przelacz(teraz, plan, Stan::Przelaczone);
}

Ustawienia::Stan Ustawienia::przelacz(const termios& teraz, Plan plan, Stan jak) {
  trzyma_ = false;
  // Set even when raw already, so that where only the kernel can tell, it does.
  switch (ustaw(surowe(teraz), plan)) {
    case Zmiana::Zrobiona:
      break;
    case Zmiana::WTle:
      return Stan::WTle;
    case Zmiana::Nie:
      return Stan::Nie;
  }
  if (tcgetattr(terminal_, &nasze_) != 0) return Stan::Nie;
  trzyma_ = true;
  return jak;
}

bool Ustawienia::oddaj(Plan plan) {
  if (!trzyma_) return false;
  trzyma_ = false;
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return false;
  if (plan == Plan::Cudzy && !wciazSurowe(teraz)) return false;
  const termios wracaja = scal(zastane_, nasze_, teraz);
  // Nothing to change, as where another lampka has put back its own already, is left
  // alone, but where only the kernel can tell whether lampka may write.
  if (plan == Plan::Nieznany) return ustaw(wracaja, plan) == Zmiana::Zrobiona;
  if (!takieSame(wracaja, teraz)) ustaw(wracaja, plan);
  return plan == Plan::Nasz;
}

// TTOU is blocked but while the pause waits, so a job in the background may change the
// settings. Where the foreground is unknown, it is let through: the kernel sends it to
// a background job that tries, which stops the job, and the change fails with EINTR.
Ustawienia::Zmiana Ustawienia::ustaw(const termios& ustawienia, Plan plan) {
  if (plan != Plan::Nieznany) {
    return tcsetattr(terminal_, TCSANOW, &ustawienia) == 0 ? Zmiana::Zrobiona : Zmiana::Nie;
  }
  // The kernel cannot tell where the parent ignores or blocks TTOU.
  if (!sygnaly_.mozeZatrzymac(SIGTTOU)) return Zmiana::Nie;
  Sygnaly::przepusc(SIGTTOU, true);
  const bool zmienione = tcsetattr(terminal_, TCSANOW, &ustawienia) == 0;
  const bool wTle = !zmienione && errno == EINTR;
  Sygnaly::przepusc(SIGTTOU, false);
  Sygnaly::zapomnij(SIGTTOU);
  if (zmienione) return Zmiana::Zrobiona;
  return wTle ? Zmiana::WTle : Zmiana::Nie;
}
