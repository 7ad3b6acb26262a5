/*
 * Prints a lamp through its states and a battery change, then pauses; exit status 1 means the
 * output failed.
 */
#include <iostream>

#include "lampka.hpp"
#include "pauza.hpp"

int main() {
  std::cout << "########### tworze lampke w kolorze czarnym #############" << std::endl;
  Lampka lampka("czarny");
  std::cout << "########### sprawdzam stan lampki #############" << std::endl;
  lampka.toString();
  // Three changes take `stan` from 0 to 1, 2 and back to 0, so the last print shows the lamp off
  // again.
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

  // May not return: a signal that ends the wait ends the process here.
  pauza();

  return zapisano ? 0 : 1;
}
