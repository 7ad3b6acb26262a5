#ifndef USTAWIENIA_HPP
#define USTAWIENIA_HPP

#include <termios.h>

#include "otoczenie.hpp"

// The terminal's settings as one pair: switched to raw, and put back as found, with
// whatever another program changed meanwhile. Where lampka cannot see its foreground,
// each change is made with TTOU let through, so that the kernel refuses it to a
// background job and stops the job.
class Ustawienia {
 public:
  Ustawienia(int terminal, Otoczenie& otoczenie) : terminal_(terminal), otoczenie_(otoczenie) {}

  enum class Stan : unsigned char {
    Trzyma,       // the terminal has lampka's settings, set again if another program
                  // changed them but left it raw, or if lampka had put them back
    Przelaczone,  // switched to them from line mode that another program put back
    WTle,         // the kernel refused the switch: lampka is in the background
    Nie,          // they cannot be had
  };
  // Keeps the terminal in raw mode. Line mode found on the terminal is merged onto
  // the settings found, never taken whole; once lampka has put them back, another
  // program's settings found are the ones found from then on.
  Stan trzymaj(Plan plan);
  // Puts the settings back, but in another group's foreground once any of lampka's raw
  // settings has another value: they are the settings of whoever has the terminal now,
  // even where they differ from the found ones in bits that lampka never changed, as a
  // line editor's do. Those found are then still owed, and go back when lampka has
  // the terminal again. Returns whether lampka may go on writing to the terminal: it
  // holds the foreground.
  bool oddaj(Plan plan);
  // Whether the settings found have no line editing, as a program that reads keys
  // leaves them: its line may still be open.
  bool zastaneBezLinii() const { return (zastane_.c_lflag & ICANON) == 0; }

 private:
  Stan przelacz(const termios& teraz, Plan plan, Stan jak);
  Zmiana ustaw(const termios& ustawienia, Plan plan);

  const int terminal_;
  Otoczenie& otoczenie_;
  enum class Faza : unsigned char {
    Brak,    // nothing found yet
    Trzyma,  // `zastane_` are owed, and the terminal was left in `nasze_`
    Oddane,  // the terminal was given `zastane_` back
  } faza_ = Faza::Brak;
  termios zastane_{};  // the settings to put back
  termios nasze_{};    // the raw ones, as the terminal took them
};

#endif
