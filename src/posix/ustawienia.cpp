#include "ustawienia.hpp"

#include <unistd.h>

#include "zasady.hpp"

Ustawienia::Stan Ustawienia::trzymaj(Plan plan) {
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return Stan::Nie;
  switch (faza_) {
    case Faza::Brak:
      zastane_ = teraz;
      return przelacz(teraz, plan, Stan::Przelaczone);
    case Faza::Oddane:
      // As lampka left them, or its own put back by a shell that saved them: raw again
      // as they were. Otherwise another program set them meanwhile, and they are the
      // ones found now, merged where they are raw still.
      if (takieSame(teraz, zastane_) || takieSame(teraz, nasze_)) {
        return przelacz(teraz, plan, Stan::Trzyma);
      }
      zastane_ = (teraz.c_lflag & ICANON) != 0 ? teraz : scal(zastane_, nasze_, teraz);
      return przelacz(teraz, plan, Stan::Przelaczone);
    case Faza::Trzyma:
      break;
  }
  // Where only the kernel can tell whether lampka is in the background, they are set
  // again, for it to say.
  if (takieSame(teraz, nasze_) && plan != Plan::Nieznany) return Stan::Trzyma;
  zastane_ = scal(zastane_, nasze_, teraz);
  // Raw still, with another program's change, which goes back with the rest; lampka's
  // own settings are set again, with no new prompt.
  return przelacz(teraz, plan, (teraz.c_lflag & ICANON) == 0 ? Stan::Trzyma : Stan::Przelaczone);
}

Ustawienia::Stan Ustawienia::przelacz(const termios& teraz, Plan plan, Stan jak) {
  // Set even when raw already, so that where only the kernel can tell, it does.
  switch (ustaw(surowe(teraz), plan)) {
    case Zmiana::Zrobiona:
      break;
    case Zmiana::WTle:
      return Stan::WTle;
    case Zmiana::Nie:
      return Stan::Nie;
  }
  if (tcgetattr(terminal_, &nasze_) != 0) return Stan::Nie;
  faza_ = Faza::Trzyma;
  return jak;
}

bool Ustawienia::oddaj(Plan plan) {
  switch (faza_) {
    case Faza::Brak:
      return false;
    case Faza::Oddane:
      // Where only the kernel can tell whether lampka may write, setting them again asks it.
      if (plan == Plan::Nieznany) return ustaw(zastane_, plan) == Zmiana::Zrobiona;
      return plan == Plan::Nasz;
    case Faza::Trzyma:
      break;
  }
  termios teraz{};
  if (tcgetattr(terminal_, &teraz) != 0) return false;
  if (plan == Plan::Cudzy && !wciazSurowe(teraz)) return false;
  zastane_ = scal(zastane_, nasze_, teraz);
  // Nothing to change, as where another lampka has put back its own already, is left
  // alone, but where only the kernel can tell whether lampka may write; there, a
  // change it refuses to a background job leaves them owed.
  if (plan == Plan::Nieznany) {
    if (ustaw(zastane_, plan) != Zmiana::Zrobiona) return false;
  } else if (!takieSame(zastane_, teraz)) {
    ustaw(zastane_, plan);
  }
  faza_ = Faza::Oddane;
  return plan != Plan::Cudzy;
}

Zmiana Ustawienia::ustaw(const termios& ustawienia, Plan plan) {
  return otoczenie_.ustaw(terminal_, ustawienia, plan == Plan::Nieznany);
}
