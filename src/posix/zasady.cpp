/*
 * Makes terminal settings raw, merges another program's changes into the ones to put back,
 * compares settings, and splits the time left into seconds and nanoseconds.
 */
#include "zasady.hpp"

#include <algorithm>
#include <iterator>

termios surowe(termios ustawienia) {
  ustawienia.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  ustawienia.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR | INLCR | BRKINT);
  ustawienia.c_cc[VMIN] = 1;
  ustawienia.c_cc[VTIME] = 0;
  return ustawienia;
}

namespace {

tcflag_t scalFlagi(tcflag_t zastane, tcflag_t nasze, tcflag_t teraz) {
  // Bits that differ come from `teraz`, the rest from `zastane`: with 1100 found, 0100 own and
  // 0110 now, only 0010 changed, which gives 1110.
  const tcflag_t zmienione = nasze ^ teraz;
  return (zastane & ~zmienione) | (teraz & zmienione);
}

}  // namespace

termios scal(const termios& zastane, const termios& nasze, const termios& teraz) {
  // Starting from `teraz` leaves whatever is not merged below, such as the speeds, at its current
  // value.
  termios wynik = teraz;
  wynik.c_iflag = scalFlagi(zastane.c_iflag, nasze.c_iflag, teraz.c_iflag);
  wynik.c_oflag = scalFlagi(zastane.c_oflag, nasze.c_oflag, teraz.c_oflag);
  wynik.c_cflag = scalFlagi(zastane.c_cflag, nasze.c_cflag, teraz.c_cflag);
  wynik.c_lflag = scalFlagi(zastane.c_lflag, nasze.c_lflag, teraz.c_lflag);
  for (std::size_t i = 0; i < std::size(wynik.c_cc); ++i) {
    if (teraz.c_cc[i] == nasze.c_cc[i]) wynik.c_cc[i] = zastane.c_cc[i];
  }
  return wynik;
}

bool wciazSurowe(const termios& teraz) { return takieSame(surowe(teraz), teraz); }

bool takieSame(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

timespec doChwili(Zegar::time_point teraz, Zegar::time_point chwila) {
  // A moment already past gives zero, not a negative time; one 1.5 s ahead gives 1 and 500000000.
  const auto odstep = std::max(chwila - teraz, Zegar::duration::zero());
  const auto calych = std::chrono::duration_cast<std::chrono::seconds>(odstep);
  const auto reszta = std::chrono::duration_cast<std::chrono::nanoseconds>(odstep - calych);
  return {static_cast<time_t>(calych.count()), static_cast<long>(reszta.count())};
}
