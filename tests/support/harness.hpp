// Runs programs as a user runs them on a POSIX system: off a terminal with chosen
// input and output, traced to count the processes they start (on Linux), or as a job
// at a pseudo-terminal with a small job-control shell of its own. What only Linux has
// (ptrace's options, /proc) is behind LAMPKA_LINUX_CHECKS.
#ifndef HARNESS_HPP
#define HARNESS_HPP

#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Sleeps for `ms` milliseconds, however often a signal interrupts it.
void pauseFor(int ms);
// Whether `condition` holds within `timeoutMs`, looking every millisecond.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);
// A new pseudo-terminal pair; aborts if none can be had.
void openTerminal(int& master, int& slave);

std::string readFile(const std::string& path);

// In a child about to exec: every signal at its default but those `ignored`, only
// those `blocked` blocked, and no core file, whatever the test runner has.
void resetForExec(const std::vector<int>& ignored = {}, const std::vector<int>& blocked = {});

#ifdef LAMPKA_LINUX_CHECKS
// A process's children, as /proc lists them.
std::vector<pid_t> childrenOf(pid_t pid);
// A process's state, as /proc gives it: R, S, T, Z..., or '-' for a process gone.
char stateOf(pid_t pid);
#endif

// A terminal turns every line end into CR LF.
std::string onTerminal(const std::string& text);

// How a process ended or stopped, as text, so that a failed check says what happened:
// "exit 0", "signal 15", "stopped 20". Takes a code as waitid's si_code has it
// (CLD_EXITED, CLD_KILLED, CLD_DUMPED or CLD_STOPPED) and the status or signal.
std::string describe(int code, int status);
std::string killedBy(int signal);
std::string stoppedBy(int signal);

bool sameSettings(const termios& a, const termios& b);

enum class Input : unsigned char { DevNull, Closed, PipeWithData };
enum class Output : unsigned char { Captured, Packets, DevFull, Closed, ReaderGone };

struct Finished {
  std::string ended;                // as describe() has it
  std::vector<std::string> writes;  // one per write, with Output::Packets (datagrams)
  std::string out;
  std::string err;
  std::string leftInPipe;  // of what Input::PipeWithData gave
};

// Runs `argv` off a terminal to its end.
Finished run(const std::vector<std::string>& argv, Input input = Input::DevNull,
             Output output = Output::Captured);

#ifdef LAMPKA_LINUX_CHECKS
// The processes that `argv` starts, with standard input /dev/null, seen by tracing it;
// -1 if it cannot be traced.
int processesStartedBy(const std::vector<std::string>& argv);
#endif

// Whether `signal`, sent from here, reaches `argv` as itself: `argv` runs signal_echo,
// which writes back each signal it receives.
bool signalReaches(const std::vector<std::string>& argv, int signal);

// A stop or end of a job, as the shell saw it.
struct Change {
  int code;           // as describe() takes it: CLD_EXITED, CLD_KILLED or CLD_STOPPED
  int status;         // the exit status or the signal
  termios takenBack;  // the terminal's settings as the shell took the terminal back
  termios left;       // and as it left them, reading its next line
};

// What readline does to the settings it finds while it reads a line, as bash, zsh,
// fish and busybox's line editors do alike: no line editing or echo, CR and LF apart,
// but signal keys on.
termios lineEditorSettings(termios settings);

std::string describe(const std::optional<Change>& change);

// How the program is started at the terminal.
struct Job {
  enum class Out : unsigned char { Terminal, File, Pipe, Socket, Closed };
  std::vector<std::string> argv;
  bool foreground = true;
  bool controllingTerminal = true;
  bool orphaned = false;       // a session of its own, as `script -c` and tmux start it
  bool tostop = false;         // background jobs stop when they write to the terminal
  bool lineEditor = false;     // the shell reads in a mode of its own meanwhile, as bash does
  bool readline = false;       // it reads its next line so once it has the terminal back
  bool keepsSettings = false;  // like dash, it leaves the settings as they are at a stop too
  bool supervised = false;     // by a supervisor, which leaves the terminal alone when it stops
  std::vector<int> ignored;    // signals the job is started with ignored
  std::vector<int> blocked;    // signals the job is started with blocked
  int input = -1;              // standard input comes from this, when set
  Out output = Out::Terminal;
  std::string outputFile;      // with Out::File
  int openDescriptors = 0;     // more open at the start, as a parent that leaks them leaves
  std::string typedAhead;      // typed at the terminal before the job starts
  tcflag_t inputFlags = 0;     // set at the terminal before the job starts, as by `stty igncr`
  tcflag_t localFlagsOff = 0;  // cleared there, as by `stty -isig`
};

// A pseudo-terminal with a small job-control shell of its own, which runs the program
// as an interactive shell runs a job: in a process group of its own, handed the
// terminal while in the foreground, and taking it back when the job stops or ends.
// Like bash, it puts its own settings back when a job stops; like dash, it keeps
// those it finds when a job ends; with Job::readline, it then reads with a line
// editor's settings, as bash does, until it runs the next command. It watches the job
// all the time, and takes commands meanwhile. The test keeps the terminal's slave end
// open, so that it can see what was left unread.
class AtTerminal {
 public:
  explicit AtTerminal(const Job& job);
  ~AtTerminal();
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;

  // What the terminal shows until it shows `ending`, or until a few seconds pass
  // with nothing new.
  std::string readUntil(const std::string& ending);
  // What the terminal shows until a fifth of a second passes with nothing new.
  std::string readRest();
  // What the terminal shows within `ms` milliseconds.
  std::string readFor(int ms);
  // Each piece reaches the terminal `gapMs` after the one before, as a slow link,
  // a person or a key's auto-repeat sends them. Returns the longest gap there was,
  // in milliseconds: on a busy machine, more.
  int press(const std::vector<std::string>& pieces, int gapMs = 20);

  void signalJob(int signal);
  void signalProgram(int signal);
#ifdef LAMPKA_LINUX_CHECKS
  // To the program's first child, as the first process of a PID namespace that the
  // program made. False if it has none.
  bool signalChild(int signal);
  // Whether that child is stopped now.
  bool childStopped() const;
#endif

  // What the shell does for `fg`.
  void bringToForeground();
  // What the shell does for `bg`.
  void continueInTheBackground();
  // Hands the foreground to the shell's own group, as another process of the session
  // does that takes the terminal, and leaves the job running. bringToForeground()
  // gives it back, with a CONT.
  void takeTerminal();
  // Forgets the job's last change, to wait for the next one.
  void keepWatching();
  // What `kill %1` at bash does to a stopped job: the signal, then CONT, and the shell
  // watches for the job's next change.
  void killStopped(int signal);

  // What `stty` at the shell's prompt does, while the job is stopped.
  termios shellSettings() const { return before_; }
  void changeShellSettings(const termios& settings);
  // What another program, such as `stty ixany` from another terminal, does while the job
  // runs: `change` is made to the terminal's settings, and to those the job should
  // leave, as lampka keeps it.
  void changeWhileItRuns(const std::function<void(termios&)>& change);
  // What fish does at `fg`: the settings it saved as the job stopped go back to the
  // terminal, and the job should still leave those it found.
  void putBackJobSettings(const termios& settings) const { tcsetattr(slave_, TCSANOW, &settings); }
  // What Ctrl-S with ixon does: the terminal's output is held, or let go again.
  void holdOutput(bool hold);

  // What a closed terminal window does.
  void hangUp();

  // Whether the job has neither stopped nor ended: takes its next change, if one has
  // come, for wait() to give.
  bool pollRunning();
  // Whether nothing is left of the job's process group: no lampka runs on.
  bool jobGone() const;
#ifdef LAMPKA_LINUX_CHECKS
  // Whether the program is stopped now, whoever has seen it.
  bool stopped() const;
#endif
#ifdef LAMPKA_LINUX_CHECKS
  // How often the program has gone to sleep and been woken since it started.
  long wakeUps() const;
  // The CPU time the program has used, in clock ticks; -1 once it is gone.
  long cpuTicks() const;
  // Whether the program has armed a POSIX timer, as timeout does once it knows its
  // command's pid.
  bool hasTimer() const;
#endif
  // The job's next stop or end; nothing after `timeoutMs`.
  std::optional<Change> wait(int timeoutMs = 5000);

  // Whether the terminal has the settings the job found: those the shell gave it at
  // the start, or, after a stop, its own, which it puts back then.
  bool settingsRestored();
  // Whether they were so already when the shell took the terminal back at the last change.
  bool settingsRestoredBeforeTheShellTookBack();
  // Bytes that the next reader of the terminal would get: the terminal leaves line
  // mode for the moment of the count, so that a line not yet ended counts too.
  int measureUnreadInput();
  // The terminal's settings now.
  termios settings() const;
  // What the job wrote to its standard output, with Out::Pipe or Out::Socket, until it
  // closed it or a few seconds passed with nothing new.
  std::string output();

 private:
  [[noreturn]] void runShell(const Job& job, char* const* argv, int commands, int events,
                             int output);
  void command(char c);
  bool changed(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;
  int output_ = -1;  // the test's end of a pipe or socket on the job's standard output
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int commands_ = -1;
  int events_ = -1;
  bool shellTakesBack_ = true;  // the terminal and its settings, when the job stops
  bool readline_ = false;
  bool keepsSettings_ = false;
  std::optional<Change> status_;
  termios before_{};            // the shell's own settings
  termios expected_{};          // the settings the job should leave the terminal with
  termios expectedAtChange_{};  // the same, as they were at the job's last change
};

#endif
