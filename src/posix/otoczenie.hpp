#ifndef OTOCZENIE_HPP
#define OTOCZENIE_HPP

#include <termios.h>

#include "gotowosc.hpp"
#include "sygnaly.hpp"
#include "zasady.hpp"

// Where the terminal's foreground is, as far as this process can see.
enum class Plan : unsigned char {
  Nasz,        // lampka's group has it
  Cudzy,       // another group has it
  Nieznany,    // lampka's group lies outside its PID namespace: only the kernel can tell
  Rozlaczony,  // the terminal hung up
};

// How a change of the terminal's settings went.
enum class Zmiana : unsigned char { Zrobiona, WTle, Nie };

// What the wait sees of the process around it: the clock, the signals the handler
// took, stopping itself and the CONT that ends the stop, the foreground, and the one
// call that waits. The terminal itself is the wait's own. The program's is Proces; a
// test hands in signals and times in any order through one of its own.
class Otoczenie {
 public:
  virtual ~Otoczenie() = default;
  virtual Zegar::time_point teraz() = 0;
  // The next signal the handler took, in the order it took them; 0 once there is none.
  virtual int nastepnySygnal() = 0;
  virtual Skutek skutek(int sygnal) const = 0;
  // An ending signal pending now, not one that lampka's parent blocked; 0 if none.
  virtual int czekajacyKoniec() const = 0;
  // Stops lampka, or its group, with `sygnal`; returns whether it was continued.
  virtual bool zatrzymaj(int sygnal, bool grupa) = 0;
  virtual Plan plan(int terminal) = 0;
  // Waits until the terminal has a byte (if `czyta`), room (if `pisze`), `najdluzej`
  // has passed or a signal comes.
  virtual Gotowe czekaj(int terminal, bool czyta, bool pisze, const timespec& najdluzej) = 0;
  // Sets the settings; where the foreground is unknown (`nieznany`), with TTOU let
  // through, so that the kernel refuses the change to a background job.
  virtual Zmiana ustaw(int terminal, const termios& ustawienia, bool nieznany) = 0;

 protected:
  Otoczenie() = default;
  Otoczenie(const Otoczenie&) = default;
  Otoczenie& operator=(const Otoczenie&) = default;
};

// The process itself: its signals, its clock, its terminal's foreground.
class Proces : public Otoczenie {
 public:
  explicit Proces(Sygnaly& sygnaly) : sygnaly_(sygnaly) {}

  Zegar::time_point teraz() override { return Zegar::now(); }
  int nastepnySygnal() override { return Sygnaly::nastepny(); }
  Skutek skutek(int sygnal) const override { return sygnaly_.skutek(sygnal); }
  int czekajacyKoniec() const override { return sygnaly_.czekajacyKoniec(); }
  bool zatrzymaj(int sygnal, bool grupa) override { return sygnaly_.zatrzymaj(sygnal, grupa); }
  Plan plan(int terminal) override;
  Gotowe czekaj(int terminal, bool czyta, bool pisze, const timespec& najdluzej) override {
    return ::czekaj(terminal, czyta, pisze, najdluzej, sygnaly_.naCzasCzekania());
  }
  Zmiana ustaw(int terminal, const termios& ustawienia, bool nieznany) override;

 private:
  Sygnaly& sygnaly_;
};

#endif
