/*
 * Runs a helper program and waits for it to finish, and finds programs by name without ever
 * searching the current folder. findProgram turns argv[0] into a path, and the runner starts that
 * path with posix_spawn in a process group of its own. When input is given, it is written first to
 * an unnamed temporary file, which becomes the child's standard input. The parent then polls
 * waitpid until the child ends or the deadline passes. At the deadline the whole group is killed
 * and reaped. programRunner hands out one shared runner that is never freed.
 */
#include "ProgramRunner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "Machine.h"
#include "Process.h"
#include "SystemCalls.h"

extern char** environ;

namespace win {
namespace {

// stat follows symlinks, so a link to an executable regular file passes, while a directory with
// its x bit set does not.
bool isExecutableFile(const std::string& sPath) {
  struct stat st {};
  return ::stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(sPath.c_str(), X_OK) == 0;
}

class MachineProgramRunner final : public IProgramRunner {
 public:
  ProgramRun runAndWait(const std::vector<std::string>& vArgv, std::chrono::milliseconds timeout) override {
    return run(vArgv, nullptr, timeout);
  }

  // The input waits in an unnamed temporary file that becomes the
  // program's standard input: no pipe, so a program that ends without
  // reading it cannot stop this process with a broken pipe.
  ProgramRun runWithInput(const std::vector<std::string>& vArgv, const std::string& sInput,
                          std::chrono::milliseconds timeout) override {
    return run(vArgv, &sInput, timeout);
  }

 private:
  ProgramRun run(const std::vector<std::string>& vArgv, const std::string* pInput, std::chrono::milliseconds timeout) {
    ProgramRun run;
    if (vArgv.empty() || vArgv[0].empty()) {
      run.nErrno = EINVAL;
      return run;
    }
    const std::string sProgram = findProgram(vArgv[0]);
    if (sProgram.empty()) {
      run.nErrno = ENOENT;
      return run;
    }
    std::vector<char*> vArgs;
    // posix_spawn takes char* const[] but does not modify the strings, and vArgv outlives the
    // spawn call, so pointing into it is enough.
    for (const std::string& s : vArgv) vArgs.push_back(const_cast<char*>(s.c_str()));
    vArgs.push_back(nullptr);

    // A process group of its own, so that a program that has to be killed
    // takes its children with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int nInputFd = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pInput) {
      // O_CLOEXEC keeps this descriptor out of the child, because dup2 onto fd 0 makes a copy
      // without that flag.
      nInputFd = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      std::size_t nDone = 0;
      while (nInputFd >= 0 && nDone < pInput->size()) {
        const ssize_t n = ::write(nInputFd, pInput->data() + nDone, pInput->size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(nInputFd);
          nInputFd = -1;
          break;
        }
        nDone += static_cast<std::size_t>(n);
      }
      // The write loop leaves the offset at the end. The child shares this offset through dup2, so
      // without the rewind it would read nothing.
      if (nInputFd < 0 || ::lseek(nInputFd, 0, SEEK_SET) != 0) {
        if (nInputFd >= 0) ::close(nInputFd);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // When the failing step left errno at zero, EIO is reported instead, so a NotStarted
        // result always carries a nonzero reason.
        run.nErrno = errno ? errno : EIO;
        return run;
      }
      posix_spawn_file_actions_adddup2(&actions, nInputFd, 0);
    }
    pid_t pid = 0;
    const int nErr = ::posix_spawn(&pid, sProgram.c_str(), &actions, &attr, vArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child already holds its own copy as fd 0, and the unnamed file disappears once the child
    // closes it too.
    if (nInputFd >= 0) ::close(nInputFd);
    if (nErr != 0) {
      run.nErrno = nErr;
      return run;
    }

    const auto tDeadline = std::chrono::steady_clock::now() + timeout;
    // The pause doubles while it is below 50 ms: 1, 2, 4, … 32, 64. From then on it stays at 64
    // ms, so a quick program is noticed quickly and a slow one costs little polling.
    auto tPause = std::chrono::milliseconds(1);
    int nStatus = 0;
    for (;;) {
      const pid_t r = sys::retryOnEintr([&] { return ::waitpid(pid, &nStatus, WNOHANG); });
      if (r == pid) break;
      if (r < 0) {
        run.nErrno = errno;
        return run;
      }
      if (std::chrono::steady_clock::now() >= tDeadline) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The blocking wait reaps the killed child, so no zombie is left behind, and nStatus is
        // filled even though only TimedOut is reported.
        sys::retryOnEintr([&] { return ::waitpid(pid, &nStatus, 0); });
        run.eOutcome = ProgramRun::Outcome::TimedOut;
        return run;
      }
      std::this_thread::sleep_for(tPause);
      if (tPause < std::chrono::milliseconds(50)) tPause *= 2;
    }
    if (WIFEXITED(nStatus)) {
      run.eOutcome = ProgramRun::Outcome::Exited;
      run.nExitCode = WEXITSTATUS(nStatus);
    } else {
      run.eOutcome = ProgramRun::Outcome::Killed;
      run.nSignal = WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
    }
    return run;
  }
};

}  // namespace

std::string systemFolder() { return machineDir() + "/system32"; }

std::string findProgram(std::string_view sProgram) {
  const std::string sName(sProgram);
  if (sName.empty()) return {};
  if (sName.find('/') != std::string::npos) return isExecutableFile(sName) ? sName : std::string();
  // The folders are tried in push order, and the first executable match wins.
  std::vector<std::string> vFolders;
  // The program's own folder; a bare name would mean the current folder, which is never searched.
  if (const std::string sSelf = currentProcess().executablePath(); sSelf.find('/') != std::string::npos)
    vFolders.push_back(sys::folderOf(sSelf));
  vFolders.push_back(systemFolder());
  if (const char* pPath = std::getenv("PATH")) {
    std::string_view sPath(pPath);
    while (!sPath.empty()) {
      const std::size_t n = sPath.find(':');
      std::string sFolder(sPath.substr(0, n));
      // An empty PATH entry means the current folder under POSIX, so it is skipped just like ".".
      if (!sFolder.empty() && sFolder != ".") vFolders.push_back(sFolder);  // never the current folder
      sPath = n == std::string_view::npos ? std::string_view() : sPath.substr(n + 1);
    }
  }
  for (const std::string& sFolder : vFolders) {
    const std::string sCandidate = sFolder + "/" + sName;
    if (isExecutableFile(sCandidate)) return sCandidate;
  }
  return {};
}

IProgramRunner& programRunner() {
  static MachineProgramRunner* const s_pRunner = new MachineProgramRunner;  // never destroyed
  return *s_pRunner;
}

}  // namespace win
