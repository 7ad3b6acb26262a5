/*
 * Queues the prompt and its line ends as text and hands them to the terminal piecemeal; an offset
 * marks how far that got, so a later pisz() resumes there.
 */
#include "zacheta.hpp"

#include <unistd.h>

#include <cerrno>

namespace {
const char kZacheta[] = "Aby kontynuowac, nacisnij dowolny klawisz . . .";
}

void Zacheta::pokaz(bool poCudzejLinii) {
  if (otwarta_ || poCudzejLinii) oczekuje_ += '\n';
  oczekuje_ += kZacheta;
  otwarta_ = true;
}

void Zacheta::zakonczLinie() {
  if (otwarta_) oczekuje_ += '\n';
  otwarta_ = false;
}

void Zacheta::oddajLinie() {
  oczekuje_.clear();
  poczatek_ = 0;
  otwarta_ = false;
}

void Zacheta::pisz() {
  while (czeka()) {
    const ssize_t n = write(terminal_, oczekuje_.data() + poczatek_, oczekuje_.size() - poczatek_);
    if (n > 0) {
      poczatek_ += static_cast<std::size_t>(n);
    } else {
      // Full, or held by flow control: later. Anything else: it is not to be written.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) poczatek_ = oczekuje_.size();
      break;
    }
  }
  // The offset returns to 0 only together with the text; a part-written prompt keeps both.
  if (!czeka()) {
    oczekuje_.clear();
    poczatek_ = 0;
  }
}
