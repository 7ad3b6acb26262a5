#ifndef CZEKANIE_HPP
#define CZEKANIE_HPP

#include <time.h>  // NOLINT(modernize-deprecated-headers): timespec is POSIX, not C++

#include "sygnaly.hpp"
#include "ustawienia.hpp"
#include "zacheta.hpp"

// One wait for a key at the controlling terminal, which lampka holds open with no
// blocking: one loop waits for everything at once (a key, room to write the prompt, a
// signal, a tick a second), so that no read or write waits outside it. It acts on
// signals in the order they came, and on every way out puts the settings back.
class Czekanie {
 public:
  Czekanie(int terminal, Sygnaly& sygnaly)
      : terminal_(terminal),
        sygnaly_(sygnaly),
        ustawienia_(terminal, sygnaly),
        zacheta_(terminal) {}

  // Waits for a key and takes it whole. Returns the signal that ended the wait, or 0.
  int naKlawisz();

 private:
  enum class Faza : unsigned char {
    Klawisz,  // waits for the key's first byte
    Reszta,   // throws away what follows it closely: the rest of the key, or a paste
    Koniec,
  };

  void krok();
  void odbierzSygnaly();
  void zatrzymajSie();
  bool naPierwszymPlanie(Gdzie gdzie);
  void trzymaj(Gdzie gdzie);
  void czekajNaCos();
  void czytaj();
  void oddaj(Gdzie gdzie);

  const int terminal_;
  Sygnaly& sygnaly_;
  Ustawienia ustawienia_;
  Zacheta zacheta_;
  Faza faza_ = Faza::Klawisz;
  int koniec_ = 0;       // the signal that ended the wait
  int zatrzymanie_ = 0;  // a stop signal not yet acted on
  timespec zatrzymanieOd_{};
  timespec ciszaDo_{};        // the rest of the key ends when nothing comes until then
  timespec resztaDo_{};       // or then at the latest
  bool pokazano_ = false;     // a prompt was shown
  bool cicho_ = false;        // the next switch to raw writes no prompt
  bool wznowiono_ = false;    // a CONT came since the last look at the settings
  bool czekaNaCont_ = false;  // refused the terminal in the background: until continued
};

#endif
