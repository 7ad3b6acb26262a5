// The wait, with its signals, stops and clock handed in by a script: each row is what
// comes at which millisecond, in an order no terminal row can aim at, and what the
// wait does with it. The terminal is a real pseudo-terminal, which the script types at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the signals' numbers are POSIX
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): posix_openpt is POSIX
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "posix/czekanie.hpp"
#include "support/row_name.hpp"

namespace {

const std::string kPrompt = "Aby kontynuowac, nacisnij dowolny klawisz . . .";

// One thing that happens, `at` milliseconds from the start.
struct Event {
  int at;
  int signal = 0;             // the handler takes it
  std::string typed;          // or the terminal gets these bytes
  std::optional<Plan> plan;   // or the foreground moves
  bool refused = false;       // where the foreground is unknown, the kernel refuses changes
  bool lineModeBack = false;  // the shell's settings put back, as bash's are at a stop
};

Event signalAt(int at, int signal) { return {at, signal, "", std::nullopt}; }
Event typedAt(int at, std::string typed) { return {at, 0, std::move(typed), std::nullopt}; }
Event planAt(int at, Plan plan) { return {at, 0, "", plan}; }
// In a PID namespace that hides lampka's group, stopped in the background: only the
// kernel can tell, and it refuses the terminal, where the shell has put its line mode
// back.
Event refusedAt(int at) { return {at, 0, "", Plan::Nieznany, true, true}; }
// The same at a shell that keeps what it finds at a stop, as dash does: lampka's own
// raw settings stay on the terminal.
Event refusedKeepingAt(int at) { return {at, 0, "", Plan::Nieznany, true, false}; }

// Bytes every 50 ms, from `from` to `to`, as a paste or a key's auto-repeat sends them.
std::vector<Event> pasted(int from, int to) {
  std::vector<Event> events;
  for (int at = from; at <= to; at += 50) events.push_back(typedAt(at, "p"));
  return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// How the wait stopped itself.
struct Stop {
  int at;
  int signal;
  bool group;
  bool settingsAsFound;  // on the terminal as it stopped
  std::string shownBefore;
};

// A process as the script makes it: a clock that moves only as the wait sleeps, a
// signal handler that takes what the script sends, and stops that last until the
// script's next CONT.
class ScriptedProcess : public Otoczenie {
 public:
  explicit ScriptedProcess(std::vector<Event> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    events_.assign(events.begin(), events.end());
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal_ < 0) std::abort();
    fcntl(master_, F_SETFL, O_NONBLOCK);
    tcgetattr(terminal_, &found_);
  }
  ~ScriptedProcess() override {
    close(terminal_);
    close(master_);
  }
  ScriptedProcess(const ScriptedProcess&) = delete;
  ScriptedProcess& operator=(const ScriptedProcess&) = delete;

  int terminal() const { return terminal_; }
  void pendingAtTheEnd(int signal) { pendingAtTheEnd_ = signal; }
  bool settingsAsFound() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return takieSame(now, found_);
  }
  // What the terminal has shown so far, with its line ends as the terminal makes them.
  std::string shown() {
    char chunk[512];
    for (ssize_t n; (n = read(master_, chunk, sizeof chunk)) > 0;) {
      shown_.append(chunk, static_cast<std::size_t>(n));
    }
    return shown_;
  }
  const std::vector<Stop>& stops() const { return stops_; }
  // For each stop signal that came while the wait slept, whether the settings were as
  // found when it next slept.
  const std::vector<bool>& backAtOnce() const { return backAtOnce_; }
  int elapsedMs() const { return now_; }
  // Whether the wait outlived the script, or spun.
  bool ranOut() const { return ranOut_; }

  Zegar::time_point teraz() override { return start_ + std::chrono::milliseconds(now_); }
  int nastepnySygnal() override {
    if (queue_.empty()) return 0;
    const int signal = queue_.front();
    queue_.pop_front();
    return signal;
  }
  Skutek skutek(int signal) const override {
    switch (signal) {
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
        return Skutek::Zatrzymuje;
      case SIGCONT:
        return Skutek::Wznawia;
      case SIGWINCH:
        return Skutek::Brak;
      default:
        return Skutek::Konczy;
    }
  }
  int czekajacyKoniec() const override { return pendingAtTheEnd_; }
  // Stopped until the script's next CONT; what comes meanwhile is taken once it goes
  // on, the CONT first, then the lowest number first, as the kernel hands them over.
  bool zatrzymaj(int signal, bool group) override {
    stops_.push_back({now_, signal, group, settingsAsFound(), shown()});
    std::vector<int> meanwhile;
    while (!events_.empty()) {
      const Event event = events_.front();
      events_.pop_front();
      now_ = std::max(now_, event.at);
      if (event.signal == SIGCONT) {
        queue_.push_back(SIGCONT);
        std::sort(meanwhile.begin(), meanwhile.end());
        queue_.insert(queue_.end(), meanwhile.begin(), meanwhile.end());
        return true;
      }
      if (event.signal != 0) meanwhile.push_back(event.signal);
      apply(event);
    }
    ranOut_ = true;
    return false;
  }
  Plan plan(int) override { return plan_; }
  Gotowe czekaj(int, bool reads, bool, const timespec& longest) override {
    if (stopArrived_) {
      backAtOnce_.push_back(settingsAsFound());
      stopArrived_ = false;
    }
    if (longest.tv_sec < 0 || longest.tv_nsec < 0) return Gotowe::Blad;  // as ppoll refuses it
    if (reads && readable()) return Gotowe::DoOdczytu;
    const int until = now_ + static_cast<int>(longest.tv_sec * 1000 + longest.tv_nsec / 1'000'000);
    // A wait that sleeps for no time, again and again, with nothing come, spins.
    spins_ = until == now_ && (events_.empty() || events_.front().at > until) ? spins_ + 1 : 0;
    if (spins_ > 100) {
      ranOut_ = true;
      return Gotowe::Blad;
    }
    if (events_.empty()) {
      // Nothing left to come: the wait would sleep on for ever.
      if (++idle_ > 3) {
        ranOut_ = true;
        return Gotowe::Blad;
      }
      now_ = until;
      return Gotowe::Nic;
    }
    if (events_.front().at > until) {
      now_ = until;
      return Gotowe::Nic;
    }
    const Event event = events_.front();
    events_.pop_front();
    now_ = std::max(now_, event.at);
    if (event.signal != 0) queue_.push_back(event.signal);
    stopArrived_ = skutek(event.signal) == Skutek::Zatrzymuje;
    apply(event);
    return reads && readable() ? Gotowe::DoOdczytu : Gotowe::Nic;
  }
  Zmiana ustaw(int terminal, const termios& settings, bool unknown) override {
    if (unknown && refused_) return Zmiana::WTle;
    return tcsetattr(terminal, TCSANOW, &settings) == 0 ? Zmiana::Zrobiona : Zmiana::Nie;
  }

 private:
  void apply(const Event& event) {
    if (!event.typed.empty() && write(master_, event.typed.data(), event.typed.size()) < 0) {
      std::abort();
    }
    if (event.plan) plan_ = *event.plan;
    refused_ = event.refused;
    if (event.lineModeBack) tcsetattr(terminal_, TCSANOW, &found_);
  }
  // select(), not poll(): macOS's poll does not work on terminals.
  bool readable() const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(terminal_, &set);
    timeval now{0, 0};
    return select(terminal_ + 1, &set, nullptr, nullptr, &now) == 1;
  }

  int master_ = -1;
  int terminal_ = -1;
  termios found_{};
  std::deque<Event> events_;
  std::deque<int> queue_;
  Zegar::time_point start_ = Zegar::now();
  int now_ = 0;
  int idle_ = 0;
  int spins_ = 0;
  Plan plan_ = Plan::Nasz;
  bool refused_ = false;
  int pendingAtTheEnd_ = 0;
  std::vector<Stop> stops_;
  bool stopArrived_ = false;
  std::vector<bool> backAtOnce_;
  std::string shown_;
  bool ranOut_ = false;
};

struct Row {
  const char* name;
  std::vector<Event> events;
  int endsWith;                // the signal the wait returns, or 0 for the key
  std::vector<int> stopsWith;  // the signals it stops itself with, in order
  int prompts = 1;
  int pendingAtTheEnd = 0;
  bool endsTheLineAtAStop = true;  // else another group has the terminal, and the line
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Wait : public testing::TestWithParam<Row> {};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// However the script goes, the wait ends as it says, stops only as it says, with the
// settings put back as each stop comes and the prompt's line ended before it stops,
// prompts once for each time it comes back, and leaves the settings as found.
TEST_P(Wait, EndsAndStopsAsTheSignalsAndTimesSay) {
  const Row& row = GetParam();
  ScriptedProcess process(row.events);
  process.pendingAtTheEnd(row.pendingAtTheEnd);
  const int ended = Czekanie(process.terminal(), process).naKlawisz();
  EXPECT_FALSE(process.ranOut()) << "the wait outlived the script, or spun";
  EXPECT_EQ(ended, row.endsWith);
  std::vector<int> stoppedWith;
  for (const Stop& stop : process.stops()) {
    stoppedWith.push_back(stop.signal);
    EXPECT_TRUE(stop.settingsAsFound) << "stopped with its own settings on the terminal";
    // After the last prompt, its line end if lampka still had the terminal; the
    // terminal echoes what is typed once the settings are back, before or after it.
    const std::size_t after = stop.shownBefore.rfind(kPrompt) + kPrompt.size();
    EXPECT_EQ(stop.shownBefore.find("\r\n", after) != std::string::npos, row.endsTheLineAtAStop)
        << "the prompt's line ended at a stop";
  }
  EXPECT_EQ(stoppedWith, row.stopsWith);
  for (const bool back : process.backAtOnce()) {
    EXPECT_TRUE(back) << "the settings were not put back as a stop came";
  }
  EXPECT_EQ(count(process.shown(), kPrompt), row.prompts);
  EXPECT_TRUE(process.settingsAsFound());
}

const Row kRows[] = {
    {"a key", {typedAt(100, "x")}, 0, {}},
    {"TSTP then CONT within the moment",
     {signalAt(100, SIGTSTP), signalAt(110, SIGCONT), typedAt(500, "x")},
     0,
     {}},
    {"TSTP", {signalAt(100, SIGTSTP), signalAt(300, SIGCONT), typedAt(600, "x")}, 0, {SIGTSTP}, 2},
    {"TSTP then TTIN",
     {signalAt(100, SIGTSTP), signalAt(105, SIGTTIN), signalAt(400, SIGCONT), typedAt(700, "x")},
     0,
     {SIGTSTP},
     2},
    {"TERM", {signalAt(100, SIGTERM)}, SIGTERM, {}},
    {"TERM then HUP", {signalAt(100, SIGTERM), signalAt(101, SIGHUP)}, SIGTERM, {}},
    {"TERM and HUP while stopped",
     {signalAt(100, SIGTSTP), signalAt(300, SIGTERM), signalAt(301, SIGHUP),
      signalAt(400, SIGCONT)},
     SIGHUP,
     {SIGTSTP}},
    {"TERM within the stop's moment",
     {signalAt(100, SIGTSTP), signalAt(120, SIGTERM)},
     SIGTERM,
     {}},
    {"an ending signal pending as it ends", {typedAt(100, "x")}, SIGTERM, {}, 1, SIGTERM},
    {"TSTP in the key's rest",
     pasted(100, 400) + std::vector<Event>{signalAt(150, SIGTSTP), signalAt(600, SIGCONT)},
     0,
     {SIGTSTP}},
    {"CONT alone", {signalAt(100, SIGCONT), typedAt(300, "x")}, 0, {}},
    {"a hang-up", {planAt(100, Plan::Rozlaczony)}, SIGHUP, {}},
    {"refused the terminal, then a hang-up",
     {refusedAt(100), planAt(1500, Plan::Rozlaczony)},
     SIGHUP,
     {}},
    {"refused the terminal at dash, then fg",
     {refusedKeepingAt(100), planAt(1500, Plan::Nieznany), signalAt(1600, SIGCONT),
      typedAt(2000, "x")},
     0,
     {},
     2},
    {"refused the terminal, then fg",
     {refusedAt(100), planAt(1500, Plan::Nieznany), signalAt(1600, SIGCONT), typedAt(2000, "x")},
     0,
     {},
     2},
    {"the background, then fg",
     {planAt(100, Plan::Cudzy), planAt(290, Plan::Nasz), signalAt(300, SIGCONT), typedAt(600, "x")},
     0,
     {SIGTTOU},
     2,
     0,
     false},
    {"a paste longer than its second", pasted(100, 2000), 0, {}},
};

INSTANTIATE_TEST_SUITE_P(, Wait, testing::ValuesIn(kRows), rowName<Row>);

// A paste ends the wait a second after its first byte at the latest, and a stop that
// no CONT follows within a twentieth of a second is acted on then: the clock decides.
TEST(WaitTimes, EndAPasteAfterASecondAndActOnAStopAfterATwentieth) {
  {
    ScriptedProcess process(pasted(100, 2000));
    EXPECT_EQ(Czekanie(process.terminal(), process).naKlawisz(), 0);
    EXPECT_GE(process.elapsedMs(), 1100);
    EXPECT_LT(process.elapsedMs(), 1200);
  }
  {
    // A key and 30 ms of its rest: it ends once a tenth of a second passes with none.
    ScriptedProcess process(pasted(100, 150) + std::vector<Event>{typedAt(1000, "x")});
    EXPECT_EQ(Czekanie(process.terminal(), process).naKlawisz(), 0);
    EXPECT_GE(process.elapsedMs(), 250);
    EXPECT_LT(process.elapsedMs(), 300);
  }
  {
    ScriptedProcess process({signalAt(100, SIGTSTP), signalAt(1000, SIGCONT), typedAt(1500, "x")});
    EXPECT_EQ(Czekanie(process.terminal(), process).naKlawisz(), 0);
    ASSERT_EQ(process.stops().size(), 1U);
    EXPECT_EQ(process.stops()[0].at, 150);
  }
}

}  // namespace
