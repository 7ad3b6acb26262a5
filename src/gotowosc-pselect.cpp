/*
 * Waits on one descriptor with pselect, with `maska` in force for just that long.
 */
#include <sys/select.h>

#include <cerrno>

#include "gotowosc.hpp"

bool czekaj(int fd, Gotowosc na, const timespec& najdluzej, const sigset_t& maska,
            Gotowosc& gotowe) {
  fd_set odczyt;
  fd_set zapis;
  FD_ZERO(&odczyt);
  FD_ZERO(&zapis);
  if (na.odczyt) FD_SET(fd, &odczyt);
  if (na.zapis) FD_SET(fd, &zapis);
  gotowe = {};
  // Takes the highest descriptor plus one; after a failure the sets mean nothing and go unread.
  if (pselect(fd + 1, &odczyt, &zapis, nullptr, &najdluzej, &maska) < 0) return errno == EINTR;
  gotowe.odczyt = na.odczyt && FD_ISSET(fd, &odczyt);
  gotowe.zapis = na.zapis && FD_ISSET(fd, &zapis);
  return true;
}

bool mozeCzekacNa(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
