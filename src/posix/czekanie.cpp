#include "czekanie.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kTik{1};
// A stop that a CONT follows within this, as a supervisor's pair, is no stop at all.
constexpr milliseconds kNaCont{50};
// Bytes less than this apart belong to the key; a second of them at most.
constexpr milliseconds kCisza{100};
constexpr seconds kReszta{1};

}  // namespace

int Czekanie::naKlawisz() {
  while (!skonczone()) krok();
  // An ending signal taken as the wait ended for another reason still ends lampka.
  if (std::get<Koniec>(faza_).sygnal == 0) odbierzSygnaly();
  oddaj(otoczenie_.plan(terminal_));
  const int koniec = std::get<Koniec>(faza_).sygnal;
  return koniec != 0 ? koniec : otoczenie_.czekajacyKoniec();
}

void Czekanie::krok() {
  odbierzSygnaly();
  if (skonczone()) return;
  if (zatrzymanie_ && otoczenie_.teraz() >= zatrzymanie_->od) {
    const int sygnal = zatrzymanie_->sygnal;
    zatrzymanie_.reset();
    zatrzymajSie(sygnal);
    return;
  }
  const Plan plan = otoczenie_.plan(terminal_);
  if (plan == Plan::Rozlaczony) {
    faza_ = Koniec{SIGHUP};  // as the hang-up's own signal would end it
    return;
  }
  if (plan == Plan::Cudzy) {
    ustapInnejGrupie();
    return;
  }
  const bool czekaNaKlawisz =
      std::holds_alternative<Poczatek>(faza_) || std::holds_alternative<Klawisz>(faza_);
  if (czekaNaKlawisz && !zatrzymanie_) trzymaj(plan);
  if (skonczone()) return;
  zacheta_.pisz();
  czekajNaCos();
}

// The first ending signal ends the wait, and what came after it is left.
void Czekanie::odbierzSygnaly() {
  for (int s = otoczenie_.nastepnySygnal(); s != 0; s = otoczenie_.nastepnySygnal()) {
    switch (otoczenie_.skutek(s)) {
      case Skutek::Konczy:
        faza_ = Koniec{s};
        return;
      case Skutek::Zatrzymuje:
        // The settings go back before whoever stops with lampka takes the terminal.
        if (!zatrzymanie_) {
          zatrzymanie_ = Zatrzymanie{s, otoczenie_.teraz() + kNaCont};
          ustawienia_.oddaj(otoczenie_.plan(terminal_));
        }
        break;
      case Skutek::Wznawia:
        zatrzymanie_.reset();  // as the kernel would have
        wznowiony_ = true;
        if (std::holds_alternative<NaCont>(faza_)) {
          faza_ = Klawisz{};
          zatrzymany_ = true;
        }
        break;
      case Skutek::Brak:
        break;
    }
  }
}

// A stop from outside: the line is ended before lampka stops. Where the kernel
// discards the stop, it goes back to raw with no new prompt; once the key is in, it
// ends instead.
void Czekanie::zatrzymajSie(int sygnal) {
  oddaj(otoczenie_.plan(terminal_));
  const bool wznowiony = otoczenie_.zatrzymaj(sygnal, false);
  if (std::holds_alternative<Reszta>(faza_)) {
    faza_ = Koniec{0};
  } else if (wznowiony) {
    zatrzymany_ = true;
  } else {
    const Plan plan = otoczenie_.plan(terminal_);
    if (plan == Plan::Nasz || plan == Plan::Nieznany) trzymaj(plan);
  }
}

// In the background the terminal is another job's: lampka puts the settings back, if
// they are still its own, writes nothing, then stops with its job, as a job that needs
// the terminal does. Where that cannot be (an orphaned group, or TTOU ignored), it ends.
void Czekanie::ustapInnejGrupie() {
  oddaj(Plan::Cudzy);
  if (std::holds_alternative<Reszta>(faza_) || !otoczenie_.zatrzymaj(SIGTTOU, true)) {
    faza_ = Koniec{0};
  } else {
    zatrzymany_ = true;
  }
}

// One prompt each time line mode is put back, and each time lampka comes back from a
// stop or the background.
void Czekanie::trzymaj(Plan plan) {
  const bool wznowiony = std::exchange(wznowiony_, false);
  switch (ustawienia_.trzymaj(plan)) {
    case Ustawienia::Stan::Trzyma:
      if (!zatrzymany_) return;
      break;
    case Ustawienia::Stan::Przelaczone:
      break;
    case Ustawienia::Stan::WTle:
      // Started there, it leaves the pause out; later, it waits to be continued, and
      // then prompts again.
      zacheta_.oddajLinie();
      if (std::holds_alternative<Poczatek>(faza_)) {
        faza_ = Koniec{0};
      } else {
        faza_ = NaCont{};
      }
      return;
    case Ustawienia::Stan::Nie:
      // Settings lost to a hang-up that shows only now end it as its signal would.
      faza_ = Koniec{otoczenie_.plan(terminal_) == Plan::Rozlaczony ? SIGHUP : 0};
      return;
  }
  // Continued after a stop it could not see (STOP), it finds that the shell has
  // taken the terminal, and ended the line with its own.
  if (wznowiony) zacheta_.oddajLinie();
  zacheta_.pokaz(ustawienia_.zastaneBezLinii());
  zatrzymany_ = false;
  faza_ = Klawisz{};
}

void Czekanie::czekajNaCos() {
  const Zegar::time_point teraz = otoczenie_.teraz();
  Zegar::time_point budzik = teraz + kTik;
  if (const auto* reszta = std::get_if<Reszta>(&faza_)) {
    budzik = std::min({budzik, reszta->ciszaDo, reszta->najpozniej});
  }
  if (zatrzymanie_) budzik = std::min(budzik, zatrzymanie_->od);
  const bool czyta = !zatrzymanie_ && !std::holds_alternative<NaCont>(faza_);
  switch (otoczenie_.czekaj(terminal_, czyta, zacheta_.czeka(), doChwili(teraz, budzik))) {
    case Gotowe::DoOdczytu:
      czytaj();
      return;
    case Gotowe::Blad:
      faza_ = Koniec{0};
      return;
    case Gotowe::Nic:
      break;
  }
  if (const auto* reszta = std::get_if<Reszta>(&faza_)) {
    const Zegar::time_point potem = otoczenie_.teraz();
    if (potem >= reszta->ciszaDo || potem >= reszta->najpozniej) faza_ = Koniec{0};
  }
}

// Handled signals are blocked here, so a read is never interrupted.
void Czekanie::czytaj() {
  const Zegar::time_point teraz = otoczenie_.teraz();
  if (auto* reszta = std::get_if<Reszta>(&faza_)) {
    if (teraz >= reszta->najpozniej || tcflush(terminal_, TCIFLUSH) != 0) {
      faza_ = Koniec{0};
    } else {
      reszta->ciszaDo = teraz + kCisza;
    }
    return;
  }
  char bajt = 0;
  const ssize_t n = read(terminal_, &bajt, 1);
  if (n == 1) {
    faza_ = Reszta{teraz + kCisza, teraz + kReszta};
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    // The kernel refuses a read to a background job; where lampka cannot see that it
    // is one, it waits to be continued. In its own foreground, EIO says that the
    // terminal's other end has gone, before the hang-up itself shows: that ends it as
    // the hang-up's signal would.
    const bool odcieta = errno == EIO;
    switch (otoczenie_.plan(terminal_)) {
      case Plan::Nieznany:
        faza_ = NaCont{};
        break;
      case Plan::Rozlaczony:
        faza_ = Koniec{SIGHUP};
        break;
      case Plan::Nasz:
        faza_ = Koniec{odcieta ? SIGHUP : 0};
        break;
      case Plan::Cudzy:
        faza_ = Koniec{0};
        break;
    }
  }
  // No byte: another reader took it first, or another program set `min 0`, which the
  // next look at the settings puts right; a hang-up shows there too.
}

void Czekanie::oddaj(Plan plan) {
  if (ustawienia_.oddaj(plan)) {
    zacheta_.zakonczLinie();
    zacheta_.pisz();
  }
  zacheta_.oddajLinie();  // what the terminal did not take at once is dropped
}
