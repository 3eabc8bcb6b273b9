// Starting a program and waiting for it, as an installer runs a helper
// command (the registration of a COM provider). The program gets an
// argument vector, never a shell, so blanks and quotes in a path stay part
// of the argument they belong to.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct ProgramRun {
  enum class Outcome { Exited, NotStarted, TimedOut, Killed };
  Outcome eOutcome = Outcome::NotStarted;
  int nExitCode = -1;  // Exited: the program's exit code
  int nErrno = 0;      // NotStarted: why (ENOENT when the program was not found)
  int nSignal = 0;     // Killed: the signal that ended it
};

class IProgramRunner {
 public:
  virtual ~IProgramRunner() = default;
  // Runs ARGV (ARGV[0] is the program, found by findProgram) with this
  // process's environment, working folder and standard streams, and waits
  // for it to end, at most TIMEOUT. A program still running then is killed
  // with its process group and reported as TimedOut.
  virtual ProgramRun runAndWait(const std::vector<std::string>& vArgv, std::chrono::milliseconds timeout) = 0;
  // The same, with INPUT as the program's standard input (a mail handed to
  // sendmail). A runner that cannot feed input answers NotStarted, ENOSYS.
  virtual ProgramRun runWithInput(const std::vector<std::string>& vArgv, const std::string& sInput,
                                  std::chrono::milliseconds timeout) {
    (void)vArgv;
    (void)sInput;
    (void)timeout;
    ProgramRun run;
    run.nErrno = 38;  // ENOSYS
    return run;
  }
};

// The machine's program runner.
IProgramRunner& programRunner();

// Where the system finds PROGRAM: a name with a slash is used as it is;
// otherwise the first executable file of that name in the folder of the
// running program, the machine's system folder (MACHINE_DIR/system32), then
// each folder of PATH. The current folder is not searched, so a program
// planted where the administrator stands is never run by its bare name.
// Empty when none is found.
std::string findProgram(std::string_view sProgram);

// The machine's system folder, where machine-wide helper commands live.
std::string systemFolder();

}  // namespace win
