/*
 * Waits on one descriptor with ppoll under `maska` and folds the result into a single value.
 */
#include <poll.h>

#include <cerrno>

#include "gotowosc.hpp"

Gotowe czekaj(int fd, bool czytaj, bool pisz, const timespec& najdluzej, const sigset_t& maska) {
  const auto zdarzenia = static_cast<short>((czytaj ? POLLIN : 0) | (pisz ? POLLOUT : 0));
  // A descriptor watched for nothing would still report a hang-up at once.
  pollfd terminal{zdarzenia != 0 ? fd : -1, zdarzenia, 0};
  if (ppoll(&terminal, 1, &najdluzej, &maska) < 0)
    return errno == EINTR ? Gotowe::Nic : Gotowe::Blad;
  const short doOdczytu = POLLIN | POLLHUP | POLLERR | POLLNVAL;
  // Without `czytaj` even a hang-up gives Nic, as when only POLLOUT was asked for and POLLHUP
  // came.
  return czytaj && (terminal.revents & doOdczytu) != 0 ? Gotowe::DoOdczytu : Gotowe::Nic;
}

bool mozeCzekacNa(int fd) { return fd >= 0; }
