/*
 * Checks the text that Bateria, Dioda and Lampka write to std::cout, down to where it is flushed.
 * report() puts a capturing buffer in place of the console's, calls toString() and returns the
 * text with its flushes marked; expectReports() runs it over pairs of object and expected text,
 * and lineOf() picks a single line out of a longer report. The lamp tests change a lamp through
 * ZmienStan and WymienBaterie, then read its state back from the report.
 */
#include "lampka.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Catches what is written to std::cout while it lives, marking each flush with "|",
// so that a test sees both the text and where it reached the console.
class CoutCapture {
 public:
  // Needs buffer_ declared before saved_, so that the buffer exists when std::cout is pointed at
  // it. Captures may nest, as each puts back the buffer it found.
  CoutCapture() : saved_(std::cout.rdbuf(&buffer_)) {}
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  std::string text() const { return buffer_.str(); }

  std::string textWithFlushes() const {
    std::string marked = text();
    // Goes from the last flush to the first, so that an insertion does not shift the offsets still
    // to be used: "ab\ncd\n" with flushes at 3 and 6 becomes "ab\n|cd\n|".
    for (auto at = buffer_.flushes.rbegin(); at != buffer_.flushes.rend(); ++at) {
      marked.insert(*at, 1, '|');
    }
    return marked;
  }

 private:
  struct Buffer : std::stringbuf {
    std::vector<std::size_t> flushes;
    int sync() override {
      // Notes the length written so far and drains nothing, so str() keeps the whole text.
      flushes.push_back(str().size());
      return 0;
    }
  };
  Buffer buffer_;
  std::streambuf* saved_;
};

template <typename T>
std::string report(T& object) {
  CoutCapture capture;
  object.toString();
  return capture.textWithFlushes();
}

// Counts from 0: index 1 of "a\nb\n" is "b".
std::string lineOf(const std::string& text, int index) {
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i <= index; ++i) std::getline(lines, line);
  return line;
}

static_assert(!std::is_copy_constructible_v<Lampka>);
static_assert(!std::is_copy_assignable_v<Lampka>);
static_assert(!std::is_move_constructible_v<Lampka>);
static_assert(!std::is_move_assignable_v<Lampka>);

// Each object, copied, must write exactly its expected report and flushes.
template <typename T>
void expectReports(const std::vector<std::pair<T, std::string>>& cases) {
  // Copies each pair because report() needs an object it may change, and the cases are const.
  for (auto [object, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(report(object), expected);
  }
}

TEST(Bateria, ReportsPowerAndCapacityOnOneFlushedLine) {
  // Floats come out with the stream's default six significant digits: 1.2345678 gives 1.23457, and
  // 1234567, with seven digits before the point, turns to 1.23457e+06. The smallest int is written
  // as a subtraction because 2147483648 does not fit an int.
  expectReports<Bateria>({
      {Bateria(), "Moc: 1.5 Pojemnosc: 1000\n|"},
      {Bateria(1.5f, 2000), "Moc: 1.5 Pojemnosc: 2000\n|"},
      {Bateria(2.0f, 1), "Moc: 2 Pojemnosc: 1\n|"},
      {Bateria(1.25f, 0), "Moc: 1.25 Pojemnosc: 0\n|"},
      {Bateria(1.2345678f, 10), "Moc: 1.23457 Pojemnosc: 10\n|"},
      {Bateria(1234567.0f, 10), "Moc: 1.23457e+06 Pojemnosc: 10\n|"},
      {Bateria(0.0001f, 10), "Moc: 0.0001 Pojemnosc: 10\n|"},
      {Bateria(-2.5f, -300), "Moc: -2.5 Pojemnosc: -300\n|"},
      {Bateria(100.0f, 2147483647), "Moc: 100 Pojemnosc: 2147483647\n|"},
      {Bateria(0.0f, -2147483647 - 1), "Moc: 0 Pojemnosc: -2147483648\n|"},
  });
}

TEST(Dioda, ReportsPowerAndVoltageOnOneFlushedLine) {
  expectReports<Dioda>({
      {Dioda(), "Moc: 40 Napiecie: 1.5\n|"},
      {Dioda(20, 1.5f), "Moc: 20 Napiecie: 1.5\n|"},
      {Dioda(5, 3.0f), "Moc: 5 Napiecie: 3\n|"},
      {Dioda(0, 12.3456789f), "Moc: 0 Napiecie: 12.3457\n|"},
      {Dioda(-7, -0.25f), "Moc: -7 Napiecie: -0.25\n|"},
      {Dioda(1000000, 230.0f), "Moc: 1000000 Napiecie: 230\n|"},
  });
}

TEST(Dioda, CopyReportsLikeTheOriginal) {
  Dioda oryginal(7, 3.25f);
  Dioda kopia = oryginal;
  Dioda przypisana;
  // Assignment must replace the default 40 and 1.5 with 7 and 3.25.
  przypisana = oryginal;
  EXPECT_EQ(report(kopia), "Moc: 7 Napiecie: 3.25\n|");
  EXPECT_EQ(report(przypisana), report(oryginal));
}

TEST(Lampka, NewLampIsOffWithItsFirstBatteryAndDiode) {
  // The expected 2000 and 20 differ from the 1000 and 40 of a default Bateria and Dioda, so a lamp
  // built with those would fail.
  Lampka lampka("czarny");
  // Only the battery and diode lines end with a flush.
  EXPECT_EQ(report(lampka),
            "Lampka\n"
            "kolor-czarny stan-wylaczona\n"
            "Bateria: Moc: 1.5 Pojemnosc: 2000\n|"
            "Dioda: Moc: 20 Napiecie: 1.5\n|");
}

TEST(Lampka, WritesTheColourExactlyAsGiven) {
  const struct {
    const char* kolor;
    const char* line;
  } cases[] = {
      {"czerwony", "kolor-czerwony stan-wylaczona"},
      {"", "kolor- stan-wylaczona"},
      {"  jasno zielony ", "kolor-  jasno zielony  stan-wylaczona"},
      {"100% #fff", "kolor-100% #fff stan-wylaczona"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kolor);
    Lampka lampka(c.kolor);
    EXPECT_EQ(lineOf(report(lampka), 1), c.line);
  }
}

TEST(Lampka, ZmienStanCyclesOffLitBlinkingOff) {
  Lampka lampka("czarny");
  const char* const lines[] = {
      "kolor-czarny stan-wylaczona", "kolor-czarny stan-swieci ciagle", "kolor-czarny stan-mruga",
      "kolor-czarny stan-wylaczona", "kolor-czarny stan-swieci ciagle",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Reported before the step, so the first line checks the new lamp; the fourth and fifth show
    // that the cycle closes after three steps and starts again.
    const std::string text = report(lampka);
    EXPECT_EQ(lineOf(text, 1), line);
    EXPECT_EQ(lineOf(text, 2), "Bateria: Moc: 1.5 Pojemnosc: 2000");
    CoutCapture silent;
    lampka.ZmienStan();
    EXPECT_EQ(silent.text(), "");
  }
}

TEST(Lampka, WymienBaterieChangesOnlyTheBatteryLine) {
  Lampka lampka("czarny");
  // Leaves the initial state first, so that a battery change that reset the lamp would show.
  lampka.ZmienStan();
  {
    CoutCapture silent;
    lampka.WymienBaterie(new Bateria());
    EXPECT_EQ(silent.text(), "");
  }
  EXPECT_EQ(report(lampka),
            "Lampka\n"
            "kolor-czarny stan-swieci ciagle\n"
            "Bateria: Moc: 1.5 Pojemnosc: 1000\n|"
            "Dioda: Moc: 20 Napiecie: 1.5\n|");

  lampka.WymienBaterie(new Bateria(9.0f, 600));
  EXPECT_EQ(lineOf(report(lampka), 2), "Bateria: Moc: 9 Pojemnosc: 600");
}

TEST(Lampka, WymienBaterieWithNoBatteryKeepsTheOneHeld) {
  Lampka lampka("czarny");
  lampka.WymienBaterie(nullptr);
  EXPECT_EQ(lineOf(report(lampka), 2), "Bateria: Moc: 1.5 Pojemnosc: 2000");
}

// Handing back the battery already held must neither free it while in use nor twice.
TEST(Lampka, WymienBaterieWithTheBatteryHeldKeepsIt) {
  Lampka lampka("czarny");
  auto* const bateria = new Bateria(3.5f, 750);
  lampka.WymienBaterie(bateria);
  lampka.WymienBaterie(bateria);
  // Reads the battery after the second call, when one freed by that call would already be gone; a
  // second free could come as late as the lamp's destruction.
  EXPECT_EQ(lineOf(report(lampka), 2), "Bateria: Moc: 3.5 Pojemnosc: 750");
}

}  // namespace
