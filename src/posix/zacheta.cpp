#include "zacheta.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
const char kZacheta[] = "Aby kontynuowac, nacisnij dowolny klawisz . . .";
}

void Zacheta::pokaz(bool poCudzejLinii) {
  if (otwarta_ || poCudzejLinii) dodaj("\n");
  dodaj(kZacheta);
  otwarta_ = true;
}

void Zacheta::zakonczLinie() {
  if (otwarta_) dodaj("\n");
  otwarta_ = false;
}

void Zacheta::oddajLinie() {
  poczatek_ = koniec_ = 0;
  otwarta_ = false;
}

void Zacheta::pisz() {
  while (czeka()) {
    const ssize_t n = write(terminal_, bufor_ + poczatek_, koniec_ - poczatek_);
    if (n > 0) {
      poczatek_ += static_cast<std::size_t>(n);
    } else {
      // Full, or held by flow control: later. Anything else: it is not to be written.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) poczatek_ = koniec_;
      break;
    }
  }
  if (!czeka()) poczatek_ = koniec_ = 0;
}

// What is pending is at most a line end, the prompt and a line end.
void Zacheta::dodaj(const char* tekst) {
  const std::size_t dlugosc = std::strlen(tekst);
  if (koniec_ + dlugosc > sizeof bufor_) return;
  std::memcpy(bufor_ + koniec_, tekst, dlugosc);
  koniec_ += dlugosc;
}
