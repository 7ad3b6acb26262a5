// The terminal shared with other programs, a second lampka among them, and output
// redirected.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

class Sharing : public ProgramAtTerminal {};

// What another program changes while lampka waits, one field or one bit, as
// `stty ixany` from another terminal does, stays after the key, whether lampka saw it
// at its next look (a second at most) or only as it ends. It is no reason to prompt
// again: the terminal still reads keys. A change to one of raw mode's own settings
// is made raw again once seen, so that the key still reaches lampka: Ctrl-S under
// ixon, and one key under `min 5`.
struct OtherProgramsChange {
  const char* name;
  void (*change)(termios&);
  std::string keySeen = "x";  // the key, once lampka has seen the change
};
const OtherProgramsChange kChanges[] = {
    {"stty ixany", [](termios& t) { t.c_iflag |= IXANY; }},
    {"stty intr ^K", [](termios& t) { t.c_cc[VINTR] = '\x0b'; }},
    {"stty tostop", [](termios& t) { t.c_lflag |= TOSTOP; }},
    {"stty 9600", [](termios& t) { cfsetspeed(&t, B9600); }},
    {"stty tab3",
     [](termios& t) { t.c_oflag = (t.c_oflag & ~static_cast<tcflag_t>(TABDLY)) | TAB3; }},
    {"stty -hupcl", [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(HUPCL); }},
    // Lampka's own, but with the terminal still raw: its settings are set again.
    {"stty ixon", [](termios& t) { t.c_iflag |= IXON; }, "\x13"},
    {"stty min 5", [](termios& t) { t.c_cc[VMIN] = 5; }},
};

void PrintTo(const OtherProgramsChange& change, std::ostream* out) { *out << change.name; }

class OtherProgramsChanges : public RowAtTerminal<OtherProgramsChange> {
 protected:
  void expectKept(bool seen) {
    AtTerminal terminal(lampkaJob());
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    terminal.changeWhileItRuns(row().change);
    if (seen) pauseFor(1500);
    EXPECT_EQ(terminal.readRest(), "");
    expectWaitsForKey(terminal, "exit 0", {seen ? row().keySeen : "x"});
  }
};

TEST_P(OtherProgramsChanges, AreKeptOnceSeenWhileItWaits) { expectKept(true); }

TEST_P(OtherProgramsChanges, AreKeptWhenSeenOnlyAsItEnds) { expectKept(false); }

INSTANTIATE_TEST_SUITE_P(, OtherProgramsChanges, withEachBinary(kChanges),
                         rowAndBinaryName<OtherProgramsChange>);

// Another program that puts line mode back while the prompt shows, as a pager does
// that quits, gets a new line and the prompt again, once each time; the key then
// leaves the settings as found. Line mode put back otherwise is merged onto the
// settings found, never taken whole: in part, as by `stty icanon echo` from another
// terminal with a CONT, the signal keys and flow control come back too; found with
// igncr and put back with -igncr, igncr comes back, as lampka's raw mode clears it
// too. Prompts that the terminal cannot take at once, with its output held, are all
// written once it is let go.
struct LineModeRow {
  enum class LineMode : unsigned char { AsFound, IcanonEcho, AsFoundButIgncr };
  const char* name;
  LineMode putBack;
  tcflag_t found = 0;  // input flags the shell's settings have
  bool cont = false;   // with a CONT, which makes lampka look at once
  int times = 1;
  bool held = false;  // the terminal's output, as by Ctrl-S
};
void PrintTo(const LineModeRow& row, std::ostream* out) { *out << row.name; }

const LineModeRow kLineModes[] = {
    {"as found", LineModeRow::LineMode::AsFound},
    {"stty icanon echo, then CONT", LineModeRow::LineMode::IcanonEcho, /*found=*/0,
     /*cont=*/true},
    {"found with igncr, put back with -igncr", LineModeRow::LineMode::AsFoundButIgncr,
     /*found=*/IGNCR},
    {"three times, output held", LineModeRow::LineMode::AsFound, /*found=*/0, /*cont=*/false,
     /*times=*/3, /*held=*/true},
};

class LineModePutBack : public RowAtTerminal<LineModeRow> {};

TEST_P(LineModePutBack, PromptsAgainAndIsMergedOntoTheSettingsFound) {
  using LineMode = LineModeRow::LineMode;
  const LineModeRow& c = row();
  Job job = lampkaJob();
  job.inputFlags = c.found;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  const termios found = terminal.shellSettings();
  if (c.held) terminal.holdOutput(true);
  for (int i = 0; i < c.times; ++i) {
    switch (c.putBack) {
      case LineMode::AsFound:
        terminal.changeWhileItRuns([&found](termios& t) { t = found; });
        break;
      case LineMode::IcanonEcho:
        terminal.changeWhileItRuns([](termios& t) { t.c_lflag |= ICANON | ECHO; });
        break;
      case LineMode::AsFoundButIgncr: {
        termios withoutIgncr = found;
        withoutIgncr.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
        terminal.putBackJobSettings(withoutIgncr);  // the settings found stay owed
        break;
      }
    }
    if (c.cont) terminal.signalProgram(SIGCONT);
    // Raw again before the next change, which it would not otherwise tell apart.
    ASSERT_TRUE(waitFor([&terminal] { return (terminal.settings().c_lflag & ICANON) == 0; }, 2000));
  }
  if (c.held) terminal.holdOutput(false);
  // Continued, it takes the line as ended by whoever stopped it.
  std::string prompts;
  for (int i = 0; i < c.times; ++i) prompts += (c.cont ? "" : "\r\n") + kPrompt;
  EXPECT_EQ(terminal.readUntil(prompts), prompts);
  EXPECT_EQ(terminal.readFor(1500), "") << "a prompt too many";
  expectWaitsForKey(terminal);
}

INSTANTIATE_TEST_SUITE_P(, LineModePutBack, withEachBinary(kLineModes),
                         rowAndBinaryName<LineModeRow>);

// Everything happens at the controlling terminal, whatever standard input is.
TEST_P(Sharing, LeavesAnotherTerminalOnStandardInputAlone) {
  int otherMaster = -1, otherSlave = -1;
  openTerminal(otherMaster, otherSlave);
  termios before{}, after{};
  tcgetattr(otherSlave, &before);
  {
    Job job = lampkaJob();
    job.input = otherSlave;
    AtTerminal terminal(job);
    ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
    expectWaitsForKey(terminal);
  }
  tcgetattr(otherSlave, &after);
  EXPECT_TRUE(sameSettings(before, after));
  close(otherMaster);
  close(otherSlave);
}

// The message on standard error, then the pause, then status 1: a full disk, or
// standard output closed (`lampka >&-`), which is no program that reads it.
struct FailedWriteRow {
  const char* name;
  Job::Out output;
};
void PrintTo(const FailedWriteRow& row, std::ostream* out) { *out << row.name; }

const FailedWriteRow kFailedWrites[] = {{"/dev/full", Job::Out::File},
                                        {"closed", Job::Out::Closed}};

class FailedWrite : public RowAtTerminal<FailedWriteRow> {};

TEST_P(FailedWrite, IsToldAndThePauseStillWaits) {
  Job job = lampkaJob();
  job.output = row().output;
  job.outputFile = "/dev/full";
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, onTerminal(kWriteError)));
  expectWaitsForKey(terminal, "exit 1");
}

INSTANTIATE_TEST_SUITE_P(, FailedWrite, withEachBinary(kFailedWrites),
                         rowAndBinaryName<FailedWriteRow>);

// A file or a device such as /dev/null is no program that shares the terminal: the
// prompt is on the terminal, and the whole transcript is out before it.
struct RedirectedRow {
  const char* name;
  bool toAFile;  // of its own, else /dev/null
};
void PrintTo(const RedirectedRow& row, std::ostream* out) { *out << row.name; }

const RedirectedRow kRedirected[] = {{"a file", true}, {"/dev/null", false}};

class OutputRedirected : public RowAtTerminal<RedirectedRow> {};

TEST_P(OutputRedirected, PromptsOnTheTerminalAfterTheWholeTranscript) {
  std::string path = "/dev/null";
  if (row().toAFile) {
    path = testing::TempDir() + "lampka-out-XXXXXX";
    const int fd = mkstemp(&path[0]);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  Job job = lampkaJob();
  job.output = Job::Out::File;
  job.outputFile = path;
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, ""));
  EXPECT_EQ(readFile(path), row().toAFile ? transcript() : "");
  expectWaitsForKey(terminal, "exit 0", {"q"});
  if (row().toAFile) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(, OutputRedirected, withEachBinary(kRedirected),
                         rowAndBinaryName<RedirectedRow>);

// Reads until `count` prompts have shown, or nothing more comes.
void readPrompts(AtTerminal& terminal, std::size_t count) {
  std::string shown;
  for (std::string more = "."; !more.empty() && countOf(shown, kPrompt) < count;) {
    more = terminal.readUntil(kPrompt);
    shown += more;
  }
  ASSERT_EQ(countOf(shown, kPrompt), count) << "in " << shown;
}

// Two lampkas in one job, as `xargs -P` or `lampka </dev/tty & lampka` run them, each
// end on a key of their own, or together on TERM, and leave the terminal as found:
// neither waits in line mode, nor puts back the other's settings.
struct TwoLampkasRow {
  const char* name;
  bool byKeys;        // else by TERM
  bool stoppedFirst;  // by TSTP to the job, then brought back with fg
};
void PrintTo(const TwoLampkasRow& row, std::ostream* out) { *out << row.name; }

const TwoLampkasRow kTwoLampkas[] = {{"a key each", /*byKeys=*/true, /*stoppedFirst=*/false},
                                     {"TERM", /*byKeys=*/false, /*stoppedFirst=*/false},
                                     {"TSTP, fg, a key each", /*byKeys=*/true,
                                      /*stoppedFirst=*/true}};

class TwoLampkas : public RowAtTerminal<TwoLampkasRow> {};

TEST_P(TwoLampkas, ShareTheTerminal) {
  const TwoLampkasRow& c = row();
  Job job;
  // The shell outlives both, as the shell that started it waits for it alone.
  job.argv = inShell(R"(trap wait TERM; "$@" </dev/tty & "$@"; wait)", lampka());
  AtTerminal terminal(job);
  ASSERT_NO_FATAL_FAILURE(readPrompts(terminal, 2));
  if (c.stoppedFirst) {
    terminal.signalJob(SIGTSTP);
    ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTSTP));
    pauseFor(200);  // both have stopped
    terminal.bringToForeground();
    pauseFor(1500);  // a second lampka that prompted twice would have by now
    ASSERT_NO_FATAL_FAILURE(readPrompts(terminal, 2));
    EXPECT_EQ(terminal.readRest().find(kPrompt), std::string::npos) << "a third prompt";
  }
  if (c.byKeys) {
    terminal.press({"x"});
    pauseFor(400);
    ASSERT_TRUE(terminal.pollRunning()) << "the second lampka waits on";
    terminal.press({"y"});
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
  } else {
    terminal.signalJob(SIGTERM);
    EXPECT_EQ(describe(terminal.wait()), "exit 0");
  }
  EXPECT_TRUE(terminal.settingsRestored());
  EXPECT_EQ(terminal.measureUnreadInput(), 0);
}

INSTANTIATE_TEST_SUITE_P(, TwoLampkas, withEachBinary(kTwoLampkas),
                         rowAndBinaryName<TwoLampkasRow>);

// A second lampka that finds another waiting at its prompt, its line open, as a
// program that reads keys leaves the terminal, starts its own prompt on a new line.
TEST_P(Sharing, PromptsOnALineOfItsOwnAfterAnotherLampkasPrompt) {
  Job job;
  job.argv = inShell(R"(trap wait TERM; "$@" </dev/tty &
                        until stty -a </dev/tty | grep -q -- -icanon; do sleep 0.05; done
                        "$@" >/dev/null; wait)",
                     lampka());
  AtTerminal terminal(job);
  // Both at once: the second may follow the first in the same read.
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, onTerminal(transcript()) + kPrompt + "\r\n"));
  terminal.signalJob(SIGTERM);
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_TRUE(terminal.settingsRestored());
}

// Started by a parent that leaks descriptors, lampka's terminal is at 1024 or above,
// past what select() can watch: the ppoll wait pauses, the pselect one cannot.
TEST_P(Sharing, PausesWithManyDescriptorsOpenIfItCanWatchThem) {
  Job job = lampkaJob();
  job.openDescriptors = 1100;
  AtTerminal terminal(job);
#ifdef LAMPKA_WAITS_WITH_PSELECT
  EXPECT_EQ(describe(terminal.wait()), "exit 0");
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));
  EXPECT_TRUE(terminal.settingsRestored());
#else
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal));
  expectWaitsForKey(terminal);
#endif
}

INSTANTIATE_TEST_SUITE_P(, Sharing, testing::ValuesIn(kBinaries), binaryName);

}  // namespace
