#include "czekanie.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gotowosc.hpp"

namespace {

constexpr long kMs = 1000000L;  // ns
constexpr long kTik = 1000 * kMs;
// A stop that a CONT follows within this, as a supervisor's pair, is no stop at all.
constexpr long kNaCont = 50 * kMs;
// Bytes less than this apart belong to the key; a second of them at most.
constexpr long kCisza = 100 * kMs;
constexpr long kReszta = 1000 * kMs;

long long ns(const timespec& czas) {
  return static_cast<long long>(czas.tv_sec) * 1000000000LL + czas.tv_nsec;
}

timespec zaraz() {
  timespec czas{};
  clock_gettime(CLOCK_MONOTONIC, &czas);
  return czas;
}

timespec zNs(long long czas) {
  return {static_cast<time_t>(czas / 1000000000LL), static_cast<long>(czas % 1000000000LL)};
}

timespec za(long long odstep) { return zNs(ns(zaraz()) + odstep); }

bool minelo(const timespec& kiedy) { return ns(zaraz()) >= ns(kiedy); }

}  // namespace

int Czekanie::naKlawisz() {
  while (faza_ != Faza::Koniec) krok();
  oddaj(gdzie(terminal_));
  if (koniec_ == 0) koniec_ = sygnaly_.czekajacyKoniec();
  return koniec_;
}

void Czekanie::krok() {
  odbierzSygnaly();
  if (faza_ == Faza::Koniec) return;
  if (zatrzymanie_ != 0 && minelo(zatrzymanieOd_)) {
    zatrzymajSie();
    return;
  }
  const Gdzie tu = gdzie(terminal_);
  if (!naPierwszymPlanie(tu)) return;
  if (faza_ == Faza::Klawisz && zatrzymanie_ == 0 && !czekaNaCont_) trzymaj(tu);
  if (faza_ == Faza::Koniec) return;
  zacheta_.pisz();
  czekajNaCos();
}

void Czekanie::odbierzSygnaly() {
  const Odebrane odebrane = sygnaly_.odbierz();
  for (int i = 0; i < odebrane.ile; ++i) {
    const int s = odebrane.sygnaly[i];
    switch (sygnaly_.skutek(s)) {
      case Skutek::Konczy:
        koniec_ = s;
        faza_ = Faza::Koniec;
        return;
      case Skutek::Zatrzymuje:
        if (zatrzymanie_ == 0) {
          zatrzymanie_ = s;
          zatrzymanieOd_ = za(kNaCont);
        }
        break;
      case Skutek::Wznawia:
        zatrzymanie_ = 0;  // as the kernel would have
        wznowiono_ = true;
        czekaNaCont_ = false;
        break;
      case Skutek::Brak:
        break;
    }
  }
}

// A stop from outside: the terminal is put back and the line ended before lampka
// stops. Where the kernel discards the stop, it goes back to raw with no new prompt;
// once the key is in, it ends instead.
void Czekanie::zatrzymajSie() {
  const int sygnal = zatrzymanie_;
  zatrzymanie_ = 0;
  oddaj(gdzie(terminal_));
  const bool wznowiony = sygnaly_.zatrzymaj(sygnal, false);
  if (faza_ == Faza::Reszta) {
    faza_ = Faza::Koniec;
  } else if (!wznowiony) {
    cicho_ = true;
  }
}

// In the background the terminal is another job's: lampka puts the settings back and
// writes nothing, then stops with its job, as a job that needs the terminal does.
// Where that cannot be (an orphaned group, or TTOU ignored), it ends.
bool Czekanie::naPierwszymPlanie(Gdzie gdzie) {
  if (gdzie == Gdzie::Rozlaczony) faza_ = Faza::Koniec;
  if (gdzie != Gdzie::Tlo) return faza_ != Faza::Koniec;
  oddaj(gdzie);
  if (faza_ == Faza::Reszta || !sygnaly_.zatrzymaj(SIGTTOU, true)) faza_ = Faza::Koniec;
  return false;
}

void Czekanie::trzymaj(Gdzie gdzie) {
  const bool poStopie = wznowiono_;
  wznowiono_ = false;
  switch (ustawienia_.trzymaj(gdzie, poStopie)) {
    case Ustawienia::Stan::Trzyma:
      return;
    case Ustawienia::Stan::Przelaczone:
      // Continued after a stop it could not see (STOP), it finds that the shell has
      // taken the terminal, and ended the line with its own.
      if (poStopie) zacheta_.oddajLinie();
      if (!cicho_) zacheta_.pokaz(ustawienia_.zastaneBezLinii());
      cicho_ = false;
      pokazano_ = true;
      return;
    case Ustawienia::Stan::WTle:
      // Started there, it leaves the pause out; later, it waits to be continued, and
      // then prompts again.
      zacheta_.oddajLinie();
      czekaNaCont_ = pokazano_;
      cicho_ = false;
      if (!pokazano_) faza_ = Faza::Koniec;
      return;
    case Ustawienia::Stan::Nie:
      faza_ = Faza::Koniec;
      return;
  }
}

void Czekanie::czekajNaCos() {
  long long odstep = kTik;
  if (faza_ == Faza::Reszta) odstep = std::min(ns(ciszaDo_), ns(resztaDo_)) - ns(zaraz());
  if (zatrzymanie_ != 0) odstep = std::min(odstep, ns(zatrzymanieOd_) - ns(zaraz()));
  const Gotowosc na{zatrzymanie_ == 0 && !czekaNaCont_, zacheta_.czeka()};
  Gotowosc gotowe;
  const bool czekano =
      czekaj(terminal_, na, zNs(std::max(odstep, 0LL)), sygnaly_.naCzasCzekania(), gotowe);
  if (czekano && gotowe.odczyt) {
    czytaj();
    return;
  }
  const bool poReszcie = faza_ == Faza::Reszta && (minelo(ciszaDo_) || minelo(resztaDo_));
  if (!czekano || poReszcie) faza_ = Faza::Koniec;
}

// Handled signals are blocked here, so a read is never interrupted.
void Czekanie::czytaj() {
  if (faza_ == Faza::Reszta) {
    if (minelo(resztaDo_) || tcflush(terminal_, TCIFLUSH) != 0) faza_ = Faza::Koniec;
    ciszaDo_ = za(kCisza);
    return;
  }
  char bajt = 0;
  const ssize_t n = read(terminal_, &bajt, 1);
  if (n == 1) {
    faza_ = Faza::Reszta;
    ciszaDo_ = za(kCisza);
    resztaDo_ = za(kReszta);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    faza_ = Faza::Koniec;  // hung up
  }
  // EAGAIN: another reader of the terminal took the byte first.
}

void Czekanie::oddaj(Gdzie gdzie) {
  if (ustawienia_.oddaj(gdzie)) {
    zacheta_.zakonczLinie();
    zacheta_.pisz();
  }
  zacheta_.oddajLinie();  // what the terminal did not take at once is dropped
}
