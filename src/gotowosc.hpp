#ifndef GOTOWOSC_HPP
#define GOTOWOSC_HPP

#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigset_t is POSIX, not C++
#include <time.h>    // NOLINT(modernize-deprecated-headers): timespec is POSIX, not C++

// What the wait watches the terminal for, or what it found.
struct Gotowosc {
  bool odczyt = false;  // a byte to read, or the terminal's end
  bool zapis = false;   // room to write
};

// The one place where lampka waits: until `fd` is ready for what `na` asks, `najdluzej`
// has passed, or a signal comes, with the signal mask `maska` meanwhile. False when
// the wait fails for any other reason. A file for each system call: ppoll, or pselect
// where poll does not work on terminals (macOS).
bool czekaj(int fd, Gotowosc na, const timespec& najdluzej, const sigset_t& maska,
            Gotowosc& gotowe);

// Whether czekaj() can watch `fd`: select's sets hold descriptors below FD_SETSIZE.
bool mozeCzekacNa(int fd);

#endif
