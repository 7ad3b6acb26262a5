// The key that ends the pause: which keys count, what is thrown away with them, and
// what is left for the shell.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

class Keys : public ProgramAtTerminal {};

// A key ends the pause whole: no byte of it is left for the shell that reads next.
struct KeyRow {
  const char* name;
  std::vector<std::string> pieces;  // as they reach the terminal
  int gapMs;                        // between two pieces
};
void PrintTo(const KeyRow& row, std::ostream* out) { *out << row.name; }

const KeyRow kKeys[] = {
    {"letter", {"x"}, 0},
    {"Enter", {"\r"}, 0},
    {"Ctrl-C", {"\x03"}, 0},
    {"Ctrl-D", {"\x04"}, 0},
    {"Ctrl-Z", {"\x1a"}, 0},
    {"Ctrl-S", {"\x13"}, 0},
    {"Ctrl-Q", {"\x11"}, 0},
    {"Up", {"\x1b[A"}, 0},
    {"F5", {"\x1b[15~"}, 0},
    {"Delete", {"\x1b[3~"}, 0},
    {"Alt-x", {"\x1bx"}, 0},
    {"z with dot", {"\xc5\xbc"}, 0},
    // A family of four: four emoji joined by three zero-width joiners, 25 bytes.
    {"long key",
     {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d"
      "\xf0\x9f\x91\xa6"},
     0},
    {"Up over a slow link", {"\x1b", "[", "A"}, 20},
    {"F5 over a slow link", {"\x1b", "[", "1", "5", "~"}, 50},
    {"paste", {kPaste}, 0},
    {"bytes 30 ms apart", std::vector<std::string>(20, "x"), 30},
};

class AnyKey : public RowAtTerminal<KeyRow> {};

TEST_P(AnyKey, EndsThePauseAfterTheTranscriptAndIsTakenWhole) {
  const KeyRow& k = row();
  // On a busy machine two pieces may reach the terminal a tenth of a second apart,
  // when lampka has stopped waiting for the rest of the key: such a try shows
  // nothing, and is played again.
  for (Tries tries(10);;) {
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    pauseFor(100);
    ASSERT_TRUE(terminal.pollRunning()) << describe(terminal.wait(0));
    if (terminal.press(k.pieces, k.gapMs) >= 100 && tries.again()) continue;
    EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
    expectEnded(terminal, "exit 0", "");
    EXPECT_EQ(terminal.measureUnreadInput(), 0);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(, AnyKey, withEachBinary(kKeys), rowAndBinaryName<KeyRow>);

// Enter ends the pause whatever the shell's input flags: a carriage return that the
// terminal would throw away (igncr), or turn into something else, is a key too.
struct InputFlagsRow {
  const char* name;
  tcflag_t flags;
};
void PrintTo(const InputFlagsRow& row, std::ostream* out) { *out << row.name; }

const InputFlagsRow kInputFlags[] = {{"igncr", IGNCR},
                                     {"igncr inlcr brkint", IGNCR | INLCR | BRKINT}};

class EnterKey : public RowAtTerminal<InputFlagsRow> {};

TEST_P(EnterKey, EndsThePauseWhateverTheInputFlags) {
  Job job = lampkaJob();
  job.inputFlags = row().flags;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  ASSERT_NO_FATAL_FAILURE(expectWaitsForKey(terminal, "exit 0", {"\r"}));
  EXPECT_EQ(terminal.measureUnreadInput(), 0);
}

INSTANTIATE_TEST_SUITE_P(, EnterKey, withEachBinary(kInputFlags), rowAndBinaryName<InputFlagsRow>);

// A key pressed once the pause has ended is the next program's.
TEST_P(Keys, LeavesAKeyPressedAFifthOfASecondLaterForTheShell) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.press({"x", "y"}, 200);
  // The terminal, in line mode again, echoes the second key.
  EXPECT_EQ(terminal.readUntil("\r\ny"), "\r\ny");
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.measureUnreadInput(), 1);
}

// The shell that reads after lampka runs none of a paste that ended the pause.
TEST_P(Keys, LeavesNothingOfAPasteForTheShell) {
#if defined(LAMPKA_EMULATOR) && VMIN == VEOF
  // SPARC's programs share VEOF's slot with VMIN, which its kernel keeps apart by
  // ICANON; qemu-user sets both from the one slot, so the shell's Ctrl-D is lost
  // under it, and on no real SPARC.
  GTEST_SKIP() << "qemu-user shares VEOF and VMIN, which a SPARC kernel keeps apart";
#endif
  std::string folder = testing::TempDir() + "lampka-paste-XXXXXX";
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  Job job;
  job.argv = inShell(R"(cd "$1" && shift && "$@" && while read -r line; do eval "$line"; done)",
                     through({folder}, lampka()));
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.press({kPaste});
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  terminal.press({"\x04"});  // ends the shell's input
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  const std::string pasted = folder + "/pasted";
  EXPECT_FALSE(std::ifstream(pasted)) << "the pasted command ran";
  std::remove(pasted.c_str());
  rmdir(folder.c_str());
}

// A hang-up ends the wait as its SIGHUP would, though lampka sees the terminal's end
// first: no key came, and a parent that ignores SIGHUP must not read success.
TEST_P(Keys, EndsAsAHangUpsSignalWouldWhenTheTerminalHangsUp) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.hangUp();
  // A pause that kept waiting would still be running.
  EXPECT_EQ(describe(terminal.wait(2000)), killedBy(SIGHUP));
}

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
// Native builds only: an emulator has threads of its own. Waiting alone, lampka sleeps
// but for a look at the terminal once a second.
TEST_P(Keys, SleepsWhileItWaits) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  pauseFor(500);
  const long before = terminal.wakeUps();
  const long cpuBefore = terminal.cpuTicks();
  pauseFor(3000);
  EXPECT_LE(terminal.wakeUps() - before, 6) << "in three seconds";
  EXPECT_GE(before, 0);
  // A wait that spins uses every tick, and wakes no more often for it.
  EXPECT_LE(terminal.cpuTicks() - cpuBefore, sysconf(_SC_CLK_TCK) / 5) << "in three seconds";
  EXPECT_GE(cpuBefore, 0);
  expectWaitsForKey(terminal);
}

// Throwing away the rest of a paste, it sleeps between the pieces too. On a busy
// machine the paste may outlast lampka's second, after which what it used cannot be
// read: such a try is played again, and a lampka that spins fails every try.
TEST_P(Keys, SleepsWhileItThrowsAPasteAway) {
  for (Tries tries(10);;) {
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    const long before = terminal.cpuTicks();
    terminal.press(std::vector<std::string>(12, "pasted "), 50);
    const long after = terminal.cpuTicks();
    if (after < 0 && tries.again()) continue;
    EXPECT_GE(before, 0);
    EXPECT_GE(after, 0) << "lampka ended before the paste did";
    EXPECT_LE(after - before, sysconf(_SC_CLK_TCK) / 5) << "in little more than half a second";
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
    break;
  }
}
#endif

// What keeps coming after the key, as from a terminal left reporting the mouse, is
// the shell's after a second: lampka ends while it still comes, well before it stops.
struct StreamRow {
  const char* name;
  int bytes;  // 50 ms apart
};
void PrintTo(const StreamRow& row, std::ostream* out) { *out << row.name; }

const StreamRow kStreams[] = {{"33 bytes for 1.6 s", 33}, {"61 bytes for 3 s", 61}};

class KeysThatKeepComing : public RowAtTerminal<StreamRow> {};

TEST_P(KeysThatKeepComing, AreTheShellsASecondAfterTheKey) {
  AtTerminal terminal(lampkaJob());
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  terminal.press(std::vector<std::string>(static_cast<std::size_t>(row().bytes), "x"), 50);
  EXPECT_EQ(describe(terminal.wait(0)), "exit 0");
  EXPECT_GT(terminal.measureUnreadInput(), 0);
  EXPECT_TRUE(terminal.settingsRestored());
}

INSTANTIATE_TEST_SUITE_P(, KeysThatKeepComing, withEachBinary(kStreams),
                         rowAndBinaryName<StreamRow>);

#ifdef VALGRIND_EXE
// The pause at a terminal under memcheck, on its main ways out: a key, TERM, a stop
// and fg. valgrind does not stop a program for a stop signal left at its default
// action, so there TSTP takes the path of a stop the kernel discards, and STOP, which
// the kernel carries out, is the one continued with fg. Ended by a signal, lampka
// holds its lamp still, which is no leak to report.
struct MemcheckRow {
  enum class Before : unsigned char { Nothing, Term, Tstp, StopAndFg };  // the key, if any
  const char* name;
  Before before;
  std::string status;
  std::string shown;  // after the signal, until the key
};
void PrintTo(const MemcheckRow& row, std::ostream* out) { *out << row.name; }

const MemcheckRow kMemcheck[] = {
    {"a key", MemcheckRow::Before::Nothing, "exit 0", ""},
    {"TERM", MemcheckRow::Before::Term, killedBy(SIGTERM), "\r\n"},
    {"TSTP, then a key", MemcheckRow::Before::Tstp, "exit 0", "\r\n"},
    {"STOP, fg, then a key", MemcheckRow::Before::StopAndFg, "exit 0", kPrompt},
};

class ProgramUnderMemcheck : public testing::TestWithParam<MemcheckRow> {};

TEST_P(ProgramUnderMemcheck, PausesAtATerminalWithoutAnError) {
  using Before = MemcheckRow::Before;
  const MemcheckRow& c = GetParam();
  const std::string log =
      testing::TempDir() + "lampka-memcheck-" + std::to_string(getpid()) + "-" + asTestName(c.name);
  Job job;
  job.argv = {VALGRIND_EXE, "--quiet", "--error-exitcode=99", "--log-file=" + log};
  if (c.before != Before::Term) {
    job.argv.insert(job.argv.end(),
                    {"--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all"});
  }
  job.argv.emplace_back(LAMPKA_EXE);
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  switch (c.before) {
    case Before::StopAndFg:
      terminal.signalJob(SIGSTOP);
      ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGSTOP));
      terminal.bringToForeground();
      EXPECT_EQ(terminal.readUntil(kPrompt), c.shown);
      break;
    case Before::Term:
    case Before::Tstp:
      terminal.signalJob(c.before == Before::Term ? SIGTERM : SIGTSTP);
      EXPECT_EQ(terminal.readUntil("\r\n"), c.shown);
      break;
    case Before::Nothing:
      break;
  }
  if (c.before == Before::Term) {
    EXPECT_EQ(describe(terminal.wait()), c.status);
    EXPECT_TRUE(terminal.settingsRestored());
  } else {
    pauseFor(100);
    ASSERT_TRUE(terminal.pollRunning()) << describe(terminal.wait(0));
    terminal.press({"x"});
    EXPECT_EQ(describe(terminal.wait()), c.status);
    // After a stop the kernel discards, the prompt's line is ended already.
    EXPECT_EQ(terminal.readRest(), c.before == Before::Tstp ? "" : "\r\n");
    EXPECT_TRUE(terminal.settingsRestored());
  }
  EXPECT_EQ(readFile(log), "") << "memcheck's report";
  std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(, ProgramUnderMemcheck, testing::ValuesIn(kMemcheck),
                         rowName<MemcheckRow>);
#endif

INSTANTIATE_TEST_SUITE_P(, Keys, testing::ValuesIn(kBinaries), binaryName);

}  // namespace
