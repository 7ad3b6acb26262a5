/*
 * Waits with pselect until one descriptor is ready, time runs out or a signal comes, with the
 * given mask in force only during the wait.
 */
#include <sys/select.h>

#include <cerrno>

#include "../posix/gotowosc.hpp"

Gotowe czekaj(int fd, bool czytaj, bool pisz, const timespec& najdluzej, const sigset_t& maska) {
  fd_set odczyt;
  fd_set zapis;
  FD_ZERO(&odczyt);
  FD_ZERO(&zapis);
  if (czytaj) FD_SET(fd, &odczyt);
  if (pisz) FD_SET(fd, &zapis);
  if (pselect(fd + 1, &odczyt, &zapis, nullptr, &najdluzej, &maska) < 0) {
    return errno == EINTR ? Gotowe::Nic : Gotowe::Blad;
  }
  // Nic also stands for a timeout and for room to write.
  return czytaj && FD_ISSET(fd, &odczyt) ? Gotowe::DoOdczytu : Gotowe::Nic;
}

// FD_SET on a descriptor outside this range would write past the set.
bool mozeCzekacNa(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
