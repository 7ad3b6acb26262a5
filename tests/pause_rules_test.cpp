// The pause's rules over plain termios values and times, with no terminal: each row
// is found, own and current settings, or two times, and what the rule makes of them.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <ostream>
#include <string>

#include "posix/zasady.hpp"
#include "support/row_name.hpp"

namespace {

// A terminal in line mode as a shell leaves it, the fields that the rules read set.
termios lineMode() {
  termios t{};
  t.c_iflag = ICRNL | IXON | BRKINT | IXANY;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cc[VINTR] = '\x03';
  t.c_cc[VMIN] = 4;  // as VEOF shares its place on some systems
  t.c_cc[VTIME] = 2;
  return t;
}

termios with(termios t, void (*change)(termios&)) {
  change(t);
  return t;
}

std::string show(const termios& t) {
  return "iflag " + std::to_string(t.c_iflag) + ", oflag " + std::to_string(t.c_oflag) +
         ", cflag " + std::to_string(t.c_cflag) + ", lflag " + std::to_string(t.c_lflag) +
         ", intr " + std::to_string(t.c_cc[VINTR]) + ", min " + std::to_string(t.c_cc[VMIN]) +
         ", time " + std::to_string(t.c_cc[VTIME]);
}

TEST(Raw, TurnsOffLineEditingEchoSignalKeysAndFlowControlOnly) {
  const termios raw = surowe(lineMode());
  EXPECT_EQ(raw.c_lflag, static_cast<tcflag_t>(ECHOE));
  EXPECT_EQ(raw.c_iflag, static_cast<tcflag_t>(ICRNL | IXANY));
  EXPECT_EQ(raw.c_oflag, lineMode().c_oflag) << "output is the terminal's as found";
  EXPECT_EQ(raw.c_cflag, lineMode().c_cflag);
  EXPECT_EQ(raw.c_cc[VINTR], '\x03');
  EXPECT_EQ(raw.c_cc[VMIN], 1) << "a key is a byte";
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  for (const tcflag_t dropped : {tcflag_t{IGNCR}, tcflag_t{INLCR}}) {
    termios found = lineMode();
    found.c_iflag |= dropped;
    EXPECT_EQ(surowe(found).c_iflag & dropped, 0U) << "a CR or LF is a key too";
  }
}

struct MergeRow {
  const char* name;
  void (*current)(termios&);   // what another program did to lampka's own settings
  void (*expected)(termios&);  // what that makes of the settings found
};

void PrintTo(const MergeRow& row, std::ostream* out) { *out << row.name; }

class Merge : public testing::TestWithParam<MergeRow> {};

// Whatever another program changed on lampka's raw settings goes back with the
// settings found; what it left as lampka set it goes back as found.
TEST_P(Merge, KeepsWhatAnotherProgramChangedOnTopOfTheSettingsFound) {
  const termios found = lineMode();
  const termios own = surowe(found);
  const termios merged = scal(found, own, with(own, GetParam().current));
  const termios expected = with(found, GetParam().expected);
  EXPECT_TRUE(takieSame(merged, expected)) << show(merged) << "\nnot\n" << show(expected);
}

void none(termios&) {}

const MergeRow kMergeRows[] = {
    {"nothing changed", none, none},
    {"stty ixany off", [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(IXANY); },
     [](termios& t) { t.c_iflag &= ~static_cast<tcflag_t>(IXANY); }},
    {"stty tostop", [](termios& t) { t.c_lflag |= TOSTOP; },
     [](termios& t) { t.c_lflag |= TOSTOP; }},
    {"stty -opost", [](termios& t) { t.c_oflag &= ~static_cast<tcflag_t>(OPOST); },
     [](termios& t) { t.c_oflag &= ~static_cast<tcflag_t>(OPOST); }},
    {"stty -hupcl", [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(HUPCL); },
     [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(HUPCL); }},
    {"stty intr ^K", [](termios& t) { t.c_cc[VINTR] = '\x0b'; },
     [](termios& t) { t.c_cc[VINTR] = '\x0b'; }},
    {"stty min 5", [](termios& t) { t.c_cc[VMIN] = 5; }, [](termios& t) { t.c_cc[VMIN] = 5; }},
    // Line mode put back in part: the rest of the raw settings go back as found.
    {"stty icanon echo", [](termios& t) { t.c_lflag |= ICANON | ECHO; }, none},
    {"stty icanon echo igncr",
     [](termios& t) {
       t.c_lflag |= ICANON | ECHO;
       t.c_iflag |= IGNCR;
     },
     [](termios& t) { t.c_iflag |= IGNCR; }},
    {"the settings found, whole", [](termios& t) { t = lineMode(); }, none},
};
INSTANTIATE_TEST_SUITE_P(, Merge, testing::ValuesIn(kMergeRows), rowName<MergeRow>);

// Whether the terminal is still as raw as lampka leaves it: changes beside raw mode
// leave it so, any of raw mode's own settings changed does not.
struct StillRawRow {
  const char* name;
  void (*change)(termios&);
  bool raw;
};
void PrintTo(const StillRawRow& row, std::ostream* out) { *out << row.name; }

class StillRaw : public testing::TestWithParam<StillRawRow> {};

TEST_P(StillRaw, HoldsWhileEveryRawSettingHasItsValue) {
  EXPECT_EQ(wciazSurowe(with(surowe(lineMode()), GetParam().change)), GetParam().raw);
}

const StillRawRow kStillRawRows[] = {
    {"as lampka set it", none, true},
    {"stty ixany", [](termios& t) { t.c_iflag |= IXANY; }, true},
    {"stty -opost", [](termios& t) { t.c_oflag &= ~static_cast<tcflag_t>(OPOST); }, true},
    {"stty icanon", [](termios& t) { t.c_lflag |= ICANON; }, false},
    {"stty isig", [](termios& t) { t.c_lflag |= ISIG; }, false},
    {"stty ixon", [](termios& t) { t.c_iflag |= IXON; }, false},
    {"stty igncr", [](termios& t) { t.c_iflag |= IGNCR; }, false},
    {"stty min 5", [](termios& t) { t.c_cc[VMIN] = 5; }, false},
    {"stty time 1", [](termios& t) { t.c_cc[VTIME] = 1; }, false},
};
INSTANTIATE_TEST_SUITE_P(, StillRaw, testing::ValuesIn(kStillRawRows), rowName<StillRawRow>);

struct SamenessRow {
  const char* name;
  void (*change)(termios&);
  bool same;
};
void PrintTo(const SamenessRow& row, std::ostream* out) { *out << row.name; }

class Sameness : public testing::TestWithParam<SamenessRow> {};

TEST_P(Sameness, ComparesEveryFlagAndKey) {
  EXPECT_EQ(takieSame(lineMode(), with(lineMode(), GetParam().change)), GetParam().same);
}

const SamenessRow kSamenessRows[] = {
    {"unchanged", none, true},
    {"an input flag", [](termios& t) { t.c_iflag ^= IXANY; }, false},
    {"an output flag", [](termios& t) { t.c_oflag ^= ONLCR; }, false},
    {"a control flag", [](termios& t) { t.c_cflag ^= HUPCL; }, false},
    {"a local flag", [](termios& t) { t.c_lflag ^= ECHOE; }, false},
    {"a key", [](termios& t) { t.c_cc[VINTR] = '\x0b'; }, false},
};
INSTANTIATE_TEST_SUITE_P(, Sameness, testing::ValuesIn(kSamenessRows), rowName<SamenessRow>);

// What ppoll and pselect are given: the time left, whole seconds and nanoseconds, and
// none once the moment has passed.
struct TimeLeftRow {
  const char* name;
  std::chrono::nanoseconds left;
  time_t seconds;
  long nanos;
};
void PrintTo(const TimeLeftRow& row, std::ostream* out) { *out << row.name; }

class TimeLeft : public testing::TestWithParam<TimeLeftRow> {};

TEST_P(TimeLeft, IsWholeSecondsAndNanosecondsAndNeverNegative) {
  const Zegar::time_point now = Zegar::now();
  const timespec left =
      doChwili(now, now + std::chrono::duration_cast<Zegar::duration>(GetParam().left));
  EXPECT_EQ(left.tv_sec, GetParam().seconds);
  EXPECT_EQ(left.tv_nsec, GetParam().nanos);
}

using std::chrono::nanoseconds;
const TimeLeftRow kTimeLeftRows[] = {
    {"none", nanoseconds(0), 0, 0},
    {"1 ns", nanoseconds(1), 0, 1},
    {"a second but 1 ns", nanoseconds(999'999'999), 0, 999'999'999},
    {"a second", nanoseconds(1'000'000'000), 1, 0},
    {"one and a half seconds", nanoseconds(1'500'000'000), 1, 500'000'000},
    {"1 ns past", nanoseconds(-1), 0, 0},
    {"two and a half seconds past", nanoseconds(-2'500'000'000), 0, 0},
};
INSTANTIATE_TEST_SUITE_P(, TimeLeft, testing::ValuesIn(kTimeLeftRows), rowName<TimeLeftRow>);

}  // namespace
