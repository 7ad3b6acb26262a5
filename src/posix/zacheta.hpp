#ifndef ZACHETA_HPP
#define ZACHETA_HPP

#include <cstddef>
#include <string>

// The prompt's line on the terminal, written without ever waiting: what the terminal
// does not take at once stays pending, for the wait to write when there is room.
class Zacheta {
 public:
  explicit Zacheta(int terminal) : terminal_(terminal) {}

  // Shows the prompt on a line of its own: ends the line first if it is open, or if
  // `poCudzejLinii` says that another program may have left its own line open.
  void pokaz(bool poCudzejLinii);
  // Ends the prompt's line, if it is open.
  void zakonczLinie();
  // Another program has the terminal, and with it the line: what is pending is dropped.
  void oddajLinie();
  bool czeka() const { return poczatek_ < oczekuje_.size(); }
  // Writes as much of what is pending as the terminal takes now.
  void pisz();

 private:
  const int terminal_;
  std::string oczekuje_;      // what the terminal has not taken yet
  std::size_t poczatek_ = 0;  // of it, what the terminal took
  bool otwarta_ = false;      // the prompt's line has no line end yet
};

#endif
