#ifndef CZEKANIE_HPP
#define CZEKANIE_HPP

#include <optional>
#include <variant>

#include "otoczenie.hpp"
#include "ustawienia.hpp"
#include "zacheta.hpp"
#include "zasady.hpp"

// One wait for a key at the controlling terminal, which lampka holds open with no
// blocking: one loop waits for everything at once (a key, room to write the prompt, a
// signal, a tick a second), so that no read or write waits outside it. The first
// ending signal ends it, and on every way out it puts the settings back.
class Czekanie {
 public:
  Czekanie(int terminal, Otoczenie& otoczenie)
      : terminal_(terminal),
        otoczenie_(otoczenie),
        ustawienia_(terminal, otoczenie),
        zacheta_(terminal) {}

  // Waits for a key and takes it whole. Returns the signal that ended the wait, or 0.
  int naKlawisz();

 private:
  struct Poczatek {};  // not yet switched to raw
  struct Klawisz {};   // waits for the key's first byte
  struct Reszta {      // throws away what follows it closely: the rest of the key, or a paste
    Zegar::time_point ciszaDo;     // it ends when nothing comes until then
    Zegar::time_point najpozniej;  // or then at the latest
  };
  struct NaCont {};  // refused the terminal in the background: until continued
  struct Koniec {
    int sygnal;  // that ended it; 0 for the key
  };
  // A stop from outside, whose settings are put back at once; what shows (the line
  // end) waits until no CONT has followed it within a moment.
  struct Zatrzymanie {
    int sygnal;
    Zegar::time_point od;
  };

  bool skonczone() const { return std::holds_alternative<Koniec>(faza_); }
  void krok();
  void odbierzSygnaly();
  void zatrzymajSie(int sygnal);
  void ustapInnejGrupie();
  void trzymaj(Plan plan);
  void czekajNaCos();
  void czytaj();
  void oddaj(Plan plan);

  const int terminal_;
  Otoczenie& otoczenie_;
  Ustawienia ustawienia_;
  Zacheta zacheta_;
  std::variant<Poczatek, Klawisz, Reszta, NaCont, Koniec> faza_;
  std::optional<Zatrzymanie> zatrzymanie_;
  bool wznowiony_ = false;   // a CONT came since the terminal was last held
  bool zatrzymany_ = false;  // stopped, or in the background, since the last prompt
};

#endif
