#include <unistd.h>

#include <cerrno>

#include "otoczenie.hpp"

Plan Proces::plan(int terminal) {
  const pid_t pierwszy = tcgetpgrp(terminal);
  if (pierwszy < 0) return Plan::Rozlaczony;
  const pid_t nasza = getpgrp();
  if (nasza == 0) return Plan::Nieznany;
  return pierwszy == nasza ? Plan::Nasz : Plan::Cudzy;
}

// TTOU is blocked but while the pause waits, so a job in the background may change the
// settings. Where the foreground is unknown, it is let through: the kernel sends it to
// a background job that tries, which stops the job, and the change fails with EINTR.
Zmiana Proces::ustaw(int terminal, const termios& ustawienia, bool nieznany) {
  if (!nieznany) {
    return tcsetattr(terminal, TCSANOW, &ustawienia) == 0 ? Zmiana::Zrobiona : Zmiana::Nie;
  }
  // The kernel cannot tell where the parent ignores or blocks TTOU.
  if (!sygnaly_.mozeZatrzymac(SIGTTOU)) return Zmiana::Nie;
  Sygnaly::przepusc(SIGTTOU, true);
  const bool zmienione = tcsetattr(terminal, TCSANOW, &ustawienia) == 0;
  const bool wTle = !zmienione && errno == EINTR;
  Sygnaly::przepusc(SIGTTOU, false);
  Sygnaly::zapomnij(SIGTTOU);
  if (zmienione) return Zmiana::Zrobiona;
  return wTle ? Zmiana::WTle : Zmiana::Nie;
}
