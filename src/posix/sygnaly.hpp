#ifndef SYGNALY_HPP
#define SYGNALY_HPP

#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX, not C++

#include <algorithm>

// What a signal does to the pause.
enum class Skutek : unsigned char { Brak, Konczy, Zatrzymuje, Wznawia };

// The largest signal number: NSIG counts the real-time signals on Linux, but not on
// FreeBSD, where they go up to _SIG_MAXSIG. Every array and loop here stops at it.
#ifdef _SIG_MAXSIG
constexpr int kOstatniSygnal = std::max(NSIG - 1, _SIG_MAXSIG);
#else
constexpr int kOstatniSygnal = NSIG - 1;
#endif

// While it lives, one handler takes every signal that ends, stops or continues a
// process, but those that lampka was started to ignore. It only notes them: they are
// blocked but while the pause waits, so that the wait acts on them in its own time.
// Then every action and the signal mask are put back as they were.
class Sygnaly {
 public:
  Sygnaly();
  ~Sygnaly();
  Sygnaly(const Sygnaly&) = delete;
  Sygnaly& operator=(const Sygnaly&) = delete;

  Skutek skutek(int sygnal) const { return skutki_[sygnal]; }
  // The mask while the pause waits: the one it was started with, and CONT let through.
  const sigset_t& naCzasCzekania() const { return naCzasCzekania_; }
  // The next signal the handler took, in the order it took them; 0 once there is none.
  static int nastepny();
  // An ending signal pending now that lampka's parent did not block (one it blocked
  // stays pending for the parent's sake); 0 if none.
  int czekajacyKoniec() const;

  // Whether `sygnal` may stop lampka: not when its parent made it ignore or block it.
  bool mozeZatrzymac(int sygnal) const;
  // Stops lampka, or its process group, with `sygnal`'s default action. Returns whether
  // it was continued: not where it may not stop, nor where the kernel discards the stop
  // (an orphaned group, the first process of a PID namespace).
  bool zatrzymaj(int sygnal, bool grupa);
  // Ends lampka as `sygnal` would have, with every action put back. Every other
  // signal stays blocked meanwhile, so that neither a stop nor a second ending signal
  // has a say. The first process of a PID namespace, which a signal left at its default does
  // not end, exits with the status a shell gives a program that the signal ended.
  [[noreturn]] void zakoncz(int sygnal);

  // Lets `sygnal` through at once, or blocks it again.
  static void przepusc(int sygnal, bool tak);
  // Forgets that `sygnal` came: one the kernel sent, not one to act on.
  static void zapomnij(int sygnal);

 private:
  void przywroc();

  Skutek skutki_[kOstatniSygnal + 1] = {};
  struct sigaction zastane_[kOstatniSygnal + 1] = {};
  sigset_t nasze_{};  // the signals the handler takes
  sigset_t zastanaMaska_{};
  sigset_t naCzasCzekania_{};
};

#endif
