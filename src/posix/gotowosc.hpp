#ifndef GOTOWOSC_HPP
#define GOTOWOSC_HPP

#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigset_t is POSIX, not C++
#include <time.h>    // NOLINT(modernize-deprecated-headers): timespec is POSIX, not C++

// What the wait found.
enum class Gotowe : unsigned char {
  DoOdczytu,  // a byte to read, or the terminal's end
  Nic,        // the time passed, a signal came, or there is room to write
  Blad,       // the wait failed for another reason
};

// The one place where lampka waits: until `fd` has a byte to read (if `czytaj`) or
// room to write (if `pisz`), `najdluzej` has passed, or a signal comes, with the
// signal mask `maska` meanwhile. A file for each system call: ppoll, or pselect where
// poll does not work on terminals (macOS).
Gotowe czekaj(int fd, bool czytaj, bool pisz, const timespec& najdluzej, const sigset_t& maska);

// Whether czekaj() can watch `fd`: select's sets hold descriptors below FD_SETSIZE.
bool mozeCzekacNa(int fd);

#endif
