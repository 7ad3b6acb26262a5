// The signals' own unit, in a process of its own for each test, as it takes over the
// process's signals: what it does in the moments around a stop, and what it finds
// pending at the end, which no terminal row can aim at.
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "posix/sygnaly.hpp"
#include "support/row_name.hpp"

namespace {

// How `body` ended in a process of its own, in a group of its own whose parent is
// here, so that the kernel carries out its stops: each stop is counted and continued.
struct Ran {
  int status = -1;  // its exit status; -1 if a signal ended it
  int stops = 0;
};
Ran inAProcessOfItsOwn(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    _exit(body());
  }
  setpgid(child, child);
  Ran ran;
  for (int status = 0; waitpid(child, &status, WUNTRACED) == child;) {
    if (WIFSTOPPED(status)) {
      ++ran.stops;
      kill(child, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    break;
  }
  return ran;
}

bool blocked(int signal) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool caught(int signal) {
  struct sigaction action = {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Stopped and continued, it has the stop signal blocked and caught again, as before
// the stop, so that the next one waits for the wait too.
TEST(Signals, TakeTheStopSignalBackAfterTheStop) {
  const Ran ran = inAProcessOfItsOwn([] {
    Sygnaly signals;
    const bool continued = signals.zatrzymaj(SIGTSTP, false);
    return continued && blocked(SIGTSTP) && caught(SIGTSTP) ? 0 : 1;
  });
  EXPECT_EQ(ran.stops, 1);
  EXPECT_EQ(ran.status, 0);
}

// A CONT that came before the stop was sent, as a supervisor's pair falls, cancels
// it: lampka does not stop, and goes on as continued. Either of its two looks for
// the CONT, before the stop is sent and as it is sent, keeps it from stopping here;
// without both, it stops.
TEST(Signals, StopNotWhereACONTCameFirst) {
  const Ran ran = inAProcessOfItsOwn([] {
    Sygnaly signals;
    raise(SIGCONT);  // blocked, so it waits for the stop's moment
    return signals.zatrzymaj(SIGTSTP, false) ? 0 : 1;
  });
  EXPECT_EQ(ran.stops, 0);
  EXPECT_EQ(ran.status, 0);
}

// At the end, an ending signal that came as the wait ended is found, HUP too, but not
// one that lampka's parent blocked, which stays pending for the parent.
struct PendingRow {
  const char* name;
  std::vector<int> blockedByTheParent;
  std::vector<int> sent;
  int found;
};
void PrintTo(const PendingRow& row, std::ostream* out) { *out << row.name; }

class PendingAtTheEnd : public testing::TestWithParam<PendingRow> {};

TEST_P(PendingAtTheEnd, IsTheEndingSignalFound) {
  const PendingRow& row = GetParam();
  const Ran ran = inAProcessOfItsOwn([&row]() -> int {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : row.blockedByTheParent) sigaddset(&mask, s);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    const Sygnaly signals;
    for (const int s : row.sent) raise(s);
    // Before the unit goes, and its signals with it.
    _exit(signals.czekajacyKoniec());
  });
  EXPECT_EQ(ran.status, row.found);
}

const PendingRow kPendingRows[] = {
    {"none", {}, {}, 0},
    {"TERM", {}, {SIGTERM}, SIGTERM},
    {"HUP", {}, {SIGHUP}, SIGHUP},
    {"TERM, which the parent blocked", {SIGTERM}, {SIGTERM}, 0},
    {"TERM, which the parent blocked, and INT", {SIGTERM}, {SIGTERM, SIGINT}, SIGINT},
    {"a stop", {}, {SIGTSTP}, 0},
};
INSTANTIATE_TEST_SUITE_P(, PendingAtTheEnd, testing::ValuesIn(kPendingRows), rowName<PendingRow>);

}  // namespace
