#include "ustawienia.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

Gdzie gdzie(int terminal) {
  const pid_t grupa = tcgetpgrp(terminal);
  if (grupa < 0) return Gdzie::Rozlaczony;
  const pid_t nasza = getpgrp();
  if (nasza == 0) return Gdzie::Nieznane;
  return grupa == nasza ? Gdzie::Pierwszy : Gdzie::Tlo;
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

bool takieSame(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

Ustawienia::Stan Ustawienia::trzymaj(Gdzie gdzie, bool poStopie) {
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return Stan::Nie;
  if (trzyma_ && takieSame(teraz, nasze_)) return Stan::Trzyma;
  const termios nowe = surowe(teraz);
  if (trzyma_ && takieSame(nowe, teraz)) {
    // Raw still, with another program's change, which is put back with the rest.
    zastane_ = scal(zastane_, nasze_, teraz);
    nasze_ = teraz;
    return Stan::Trzyma;
  }
  // Line mode again: another program has put back what it found, a change of its own
  // on top; or, after a stop, the shell has put back its own settings, all of them.
  zastane_ = trzyma_ && !poStopie ? scal(zastane_, nasze_, teraz) : teraz;
  trzyma_ = false;
  if (!ustaw(nowe, gdzie)) return errno == EINTR ? Stan::WTle : Stan::Nie;
  if (tcgetattr(terminal_, &nasze_) != 0) return Stan::Nie;
  trzyma_ = true;
  return Stan::Przelaczone;
}

bool Ustawienia::oddaj(Gdzie gdzie) {
  if (!trzyma_) return false;
  trzyma_ = false;
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return false;
  const termios wracaja = scal(zastane_, nasze_, teraz);
  // Nothing to change, as where another lampka has put back its own already, is left
  // alone, but where only the kernel can tell whether lampka may write.
  if (gdzie == Gdzie::Nieznane) return ustaw(wracaja, gdzie);
  if (!takieSame(wracaja, teraz)) ustaw(wracaja, gdzie);
  return gdzie == Gdzie::Pierwszy;
}

// TTOU is blocked but while the pause waits, so a job in the background may change the
// settings. Where the foreground is unknown, it is let through: the kernel sends it to
// a background job that tries, which stops the job, and the change fails with EINTR.
bool Ustawienia::ustaw(const termios& ustawienia, Gdzie gdzie) {
  if (gdzie != Gdzie::Nieznane) return tcsetattr(terminal_, TCSANOW, &ustawienia) == 0;
  if (!sygnaly_.mozeZatrzymac(SIGTTOU)) {
    errno = EPERM;  // the kernel cannot tell: the parent ignores or blocks TTOU
    return false;
  }
  Sygnaly::przepusc(SIGTTOU, true);
  const bool zmienione = tcsetattr(terminal_, TCSANOW, &ustawienia) == 0;
  const int blad = errno;
  Sygnaly::przepusc(SIGTTOU, false);
  Sygnaly::zapomnij(SIGTTOU);
  errno = blad;
  return zmienione;
}
