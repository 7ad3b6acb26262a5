/*
 * Builds the command lines that the program tests run and makes the checks they share at a
 * terminal. Command lines are plain word lists, wrapped from the inside out: command() puts
 * emulator words before a binary, and through() puts a shell or unshare before that. The checks
 * drive an AtTerminal in a fixed order, since waiting for a change and reading output both use up
 * what they return.
 */
#include "program.hpp"

#include <sstream>

const std::string& transcript() {
  // Read once, at the first call; later calls return a reference to the same string.
  static const std::string text = readFile(TRANSCRIPT_FILE);
  return text;
}

std::vector<std::string> command(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifdef LAMPKA_EMULATOR
  std::istringstream emulator(LAMPKA_EMULATOR);
  // Words are split at '|' alone, so one may hold spaces: "emu|-L|/my dir" gives three words.
  for (std::string word; std::getline(emulator, word, '|');) argv.push_back(word);
#endif
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> lampka(const std::vector<std::string>& args) {
  return command(LAMPKA_EXE, args);
}

std::string binaryName(const testing::TestParamInfo<Binary>& info) { return info.param.name; }
void PrintTo(const Binary& binary, std::ostream* out) { *out << binary.name; }

std::vector<std::string> through(std::vector<std::string> command,
                                 const std::vector<std::string>& argv) {
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::vector<std::string> inShell(const std::string& script, const std::vector<std::string>& args) {
  // The extra "sh" becomes $0, so that args[0] is $1 and "$@" holds all of `args`.
  return through({"/bin/sh", "-c", script, "sh"}, args);
}

std::vector<std::string> afterShell(const std::string& setup,
                                    const std::vector<std::string>& argv) {
  // With exec, `argv` takes over the shell's pid, so signals sent to that pid reach it directly.
  // If `setup` fails, `argv` does not run.
  return inShell(setup + R"( && exec "$@")", argv);
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // Matches do not overlap: "aa" counts twice in "aaaa". `piece` must not be empty, or the search
  // would never advance.
  for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) {
    ++count;
  }
  return count;
}

std::string byLampka(std::string shown) {
#ifdef LAMPKA_EMULATOR
  const std::string note = "qemu: uncaught target signal ";
  for (std::size_t at; (at = shown.find(note)) != std::string::npos;) {
    shown.erase(at, shown.find("\r\n", at) + 2 - at);
  }
#endif
  return shown;
}

#if defined(LAMPKA_LINUX_CHECKS) && !defined(LAMPKA_EMULATOR)
std::vector<std::string> inPidNamespace(const std::vector<std::string>& argv) {
  // Root needs no user namespace, which a chroot cannot make; another user does.
  std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork"};
  // Inserted after the program's name, so that the options stay ahead of the command that
  // through() appends.
  if (geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
  return through(unshare, argv);
}

bool pidNamespacesWork() {
  const bool work = run(inPidNamespace({"/bin/true"})).ended == "exit 0";
  if (!work && inCi()) ADD_FAILURE() << "unshare cannot make a PID namespace";
  return work;
}
#endif

void expectPrompt(AtTerminal& terminal, const std::string& before) {
  ASSERT_EQ(terminal.readUntil(before + kPrompt), before + kPrompt);
}

void expectEnded(AtTerminal& terminal, const std::string& status, const std::string& shown) {
  // The wait comes first: the settings check below it judges the change that this takes.
  EXPECT_EQ(describe(terminal.wait()), status);
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_EQ(byLampka(terminal.readRest()), shown);
  EXPECT_TRUE(terminal.settingsRestored());
}

void expectWaitsForKey(AtTerminal& terminal, const std::string& status,
                       const std::vector<std::string>& key, int gapMs) {
  pauseFor(100);
  // If the job has already changed, pollRunning() has kept that change, and wait(0) gives it for
  // the message.
  ASSERT_TRUE(terminal.pollRunning()) << describe(terminal.wait(0));
  terminal.press(key, gapMs);
  // This takes the line end off the terminal, so expectEnded() must then find nothing more.
  EXPECT_EQ(terminal.readUntil("\r\n"), "\r\n");
  expectEnded(terminal, status, "");
}

void startInTheBackground(Job& job) {
  job.foreground = false;
  job.lineEditor = true;
}

void expectStopsForTheTerminal(AtTerminal& terminal) {
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(SIGTTOU));
  EXPECT_TRUE(terminal.settingsRestoredBeforeTheShellTookBack());
  EXPECT_EQ(terminal.readRest(), onTerminal(transcript()));
}

void stopAtThePrompt(AtTerminal& terminal, int signal, const std::string& before) {
  // A failed ASSERT returns only from the helper it is in; without this wrapper the signal would
  // be sent even though no prompt came.
  ASSERT_NO_FATAL_FAILURE(expectPrompt(terminal, before));
  terminal.signalJob(signal);
  ASSERT_EQ(describe(terminal.wait()), stoppedBy(signal));
}

bool inCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  for (const char* no : {"", "0", "false", "FALSE", "no", "off"}) {
    if (std::string(ci) == no) return false;
  }
  return true;
}

std::string signalName(int signal) {
  const struct {
    int number;
    const char* name;
  } names[] = {
      {SIGHUP, "HUP"},       {SIGINT, "INT"},   {SIGQUIT, "QUIT"},     {SIGILL, "ILL"},
      {SIGTRAP, "TRAP"},     {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},       {SIGFPE, "FPE"},
      {SIGUSR1, "USR1"},     {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"},     {SIGPIPE, "PIPE"},
      {SIGALRM, "ALRM"},     {SIGTERM, "TERM"}, {SIGXCPU, "XCPU"},     {SIGXFSZ, "XFSZ"},
      {SIGSYS, "SYS"},       {SIGPROF, "PROF"}, {SIGVTALRM, "VTALRM"}, {SIGTSTP, "TSTP"},
      {SIGTTIN, "TTIN"},     {SIGTTOU, "TTOU"}, {SIGSTOP, "STOP"},     {SIGCONT, "CONT"},
#ifdef SIGPOLL
      {SIGPOLL, "POLL"},
#endif
#ifdef SIGSTKFLT
      {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGPWR
      {SIGPWR, "PWR"},
#endif
  };
#ifdef SIGRTMIN
  // Tested apart from the table because SIGRTMIN may be a run-time value; SIGRTMIN + 3 gives
  // "RTMIN_plus_3", which is valid in a test's name.
  if (signal >= SIGRTMIN) return "RTMIN_plus_" + std::to_string(signal - SIGRTMIN);
#endif
  for (const auto& n : names) {
    if (n.number == signal) return n.name;
  }
  return std::to_string(signal);
}
