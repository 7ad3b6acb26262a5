#ifndef LAMPKA_HPP
#define LAMPKA_HPP

#include <iostream>
#include <memory>
#include <string>
#include <utility>

class Bateria {
  float moc;
  int pojemnosc;

 public:
  Bateria(float moc, int pojemnosc) : moc(moc), pojemnosc(pojemnosc) {}
  Bateria() : moc(1.5f), pojemnosc(1000) {}

  void toString() { std::cout << "Moc: " << moc << " Pojemnosc: " << pojemnosc << std::endl; }
};

class Dioda {
  int moc;
  float napiecie;

 public:
  Dioda(int moc, float napiecie) : moc(moc), napiecie(napiecie) {}
  Dioda() : moc(40), napiecie(1.5f) {}

  void toString() { std::cout << "Moc: " << moc << " Napiecie: " << napiecie << std::endl; }
};

class Lampka {
  std::string kolor;
  int stan;
  std::unique_ptr<Bateria> bateria;
  Dioda dioda;

 public:
  explicit Lampka(std::string kolor)
      : kolor(std::move(kolor)), stan(0), bateria(std::make_unique<Bateria>(1.5f, 2000)) {
    dioda = Dioda(20, 1.5f);
  }

  // A moved-from lamp would have no battery, so a lamp is neither copied nor moved.
  Lampka(const Lampka&) = delete;
  Lampka& operator=(const Lampka&) = delete;

  void ZmienStan() {
    if (stan == 0) {
      stan = 1;
    } else if (stan == 1) {
      stan = 2;
    } else {
      stan = 0;
    }
  }

  // Takes ownership of nowa. Given nothing, or the battery already held, the lamp keeps
  // the one it has: resetting to the same pointer would free the battery still in use.
  void WymienBaterie(Bateria* nowa) {
    if (nowa != nullptr && nowa != bateria.get()) {
      bateria.reset(nowa);
    }
  }

  void toString() {
    std::cout << "Lampka\nkolor-" << kolor;
    if (stan == 0) {
      std::cout << " stan-wylaczona";
    } else if (stan == 1) {
      std::cout << " stan-swieci ciagle";
    } else {
      std::cout << " stan-mruga";
    }
    std::cout << "\nBateria: ";
    bateria->toString();
    std::cout << "Dioda: ";
    dioda.toString();
  }
};

#endif
