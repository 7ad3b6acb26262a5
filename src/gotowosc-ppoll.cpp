/*
 * Waits on one descriptor with ppoll, which swaps in `maska` and sleeps as one step, so no signal
 * slips in between.
 */
#include <poll.h>

#include <cerrno>

#include "gotowosc.hpp"

bool czekaj(int fd, Gotowosc na, const timespec& najdluzej, const sigset_t& maska,
            Gotowosc& gotowe) {
  const auto zdarzenia = static_cast<short>((na.odczyt ? POLLIN : 0) | (na.zapis ? POLLOUT : 0));
  // A descriptor watched for nothing would still report a hang-up at once.
  pollfd terminal{zdarzenia != 0 ? fd : -1, zdarzenia, 0};
  gotowe = {};
  if (ppoll(&terminal, 1, &najdluzej, &maska) < 0) return errno == EINTR;
  const short koniec = POLLHUP | POLLERR | POLLNVAL;
  // A hang-up may come without POLLIN, yet it counts as readable, so that the caller's read meets
  // the end.
  gotowe.odczyt = na.odczyt && (terminal.revents & (POLLIN | koniec)) != 0;
  gotowe.zapis = na.zapis && (terminal.revents & (POLLOUT | koniec)) != 0;
  return true;
}

bool mozeCzekacNa(int fd) { return fd >= 0; }
