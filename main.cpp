#include <csignal>
#include <cstdlib>
#include <iostream>

#include "lampka.hpp"

#ifndef _WIN32
namespace {
// The signal that asked lampka to end while the pause had the terminal, if one did.
volatile std::sig_atomic_t sygnalKonca = 0;

extern "C" void zapamietajSygnal(int sygnal) { sygnalKonca = sygnal; }
}  // namespace
#endif

int main() {
  std::cout << "########### tworze lampke w kolorze czarnym #############" << std::endl;
  Lampka lampka("czarny");
  std::cout << "########### sprawdzam stan lampki #############" << std::endl;
  lampka.toString();
  for (int i = 0; i < 3; ++i) {
    std::cout << "########### sprawdzam i zmieniam stan lampki #############" << std::endl;
    lampka.ZmienStan();
    lampka.toString();
  }
  std::cout << "########### wymieniam baterie na nowa (o innej pojemnosci) i sprawdzam stan "
               "lampki #############"
            << std::endl;
  lampka.WymienBaterie(new Bateria());
  lampka.toString();

  // Flushed first, so that every failed write shows in the stream's state.
  const bool zapisano = static_cast<bool>(std::cout.flush());
  if (!zapisano) {
    std::cerr << "lampka: blad zapisu na standardowe wyjscie\n";
  }

#ifdef _WIN32
  const char* const pauza = "PAUSE";
#else
  // sh has no PAUSE. This one waits for a key only at the controlling terminal,
  // prompts there rather than on standard output, and puts the terminal back as it
  // found it, also when the job is ended from outside and the shell has taken the
  // terminal back. Ctrl-C, Ctrl-S and the rest are read as keys like any other, so
  // that they end the pause even where an ignored SIGINT was inherited. A key's bytes
  // are read until a tenth of a second passes without one, so that none of an escape
  // sequence is left for the shell. The tools come from the system's own path.
  const char* const pauza =
      R"sh(exec 2>/dev/null; [ -t 0 ] || exit 0; true </dev/tty || exit 0; )sh"
      R"sh(s=$(command -p stty -g) || exit 0; )sh"
      R"sh(trap 'trap "" TTOU; command -p stty "$s"; echo >/dev/tty' EXIT; )sh"
      R"sh(trap 'exit 130' HUP INT QUIT TERM; )sh"
      R"sh(command -p stty -icanon -echo -isig -ixon min 64 time 1; )sh"
      R"sh(printf 'Aby kontynuowac, nacisnij dowolny klawisz . . .' >/dev/tty; )sh"
      R"sh(command -p dd bs=64 count=1 >/dev/null)sh";

  // Ended from outside while the pause has the terminal, lampka ends only once the
  // pause has put the terminal back: a shell keeps the settings it finds as its job ends.
  for (int sygnal : {SIGHUP, SIGTERM}) std::signal(sygnal, zapamietajSygnal);
#endif
  // The pause's outcome does not change the run.
  [[maybe_unused]] const int wynik = std::system(pauza);
#ifndef _WIN32
  if (sygnalKonca != 0) {
    std::signal(sygnalKonca, SIG_DFL);
    std::raise(sygnalKonca);
  }
#endif

  return zapisano ? 0 : 1;
}
