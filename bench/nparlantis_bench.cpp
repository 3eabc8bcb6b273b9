// The server task at rest, against the least a task must do in the same
// run: a baseline task that only waits on its own queue (at most a second at
// a time) and answers each message with one log line (the tests' probe task,
// run as "nprobe").
//
// Both run side by side on one stand-in server laid out by "dominosrv init".
// Each round (at least 15, the two cases in random order) sends each task the
// command "version" and times the answer (its line in the console log), then
// leaves both idle for the round's idle time and measures the processor time
// each used in it (/proc/PID/schedstat, nanoseconds). Prints, per case, the
// median and the min-max over the rounds, and the ratios to the baseline.
//   nparlantis_bench [--rounds N] [--idle-seconds S]    (default 15 x 4 s)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"

using namespace notes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::int64_t cpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::int64_t n = -1;
  in >> n;
  return n;
}

pid_t spawn(const std::vector<std::string>& vArgs, const std::string& sCwd, const std::string& sOut) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(sCwd.c_str()) != 0) ::_exit(126);
    if (!::freopen(sOut.c_str(), "a", stdout)) ::_exit(126);
    std::vector<char*> v;
    for (const std::string& s : vArgs) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    ::execv(v[0], v.data());
    ::_exit(127);
  }
  return pid;
}

int countOf(const std::string& sText, const std::string& sWhat) {
  int n = 0;
  for (std::size_t i = sText.find(sWhat); i != std::string::npos; i = sText.find(sWhat, i + 1)) ++n;
  return n;
}

// Waits until the console log holds sLine nCount times; milliseconds, or -1.
double waitForLine(const std::string& sLog, const std::string& sLine, int nCount, Clock::time_point tSent) {
  while (Clock::now() - tSent < std::chrono::seconds(10)) {
    if (countOf(readFile(sLog), sLine) >= nCount)
      return std::chrono::duration<double, std::milli>(Clock::now() - tSent).count();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return -1;
}

struct Series {
  std::vector<double> v;
  double median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : (s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2);
  }
  double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

void print(const char* pWhat, const Series& s, const char* pUnit) {
  std::printf("  %-34s median %8.3f %s  (min %.3f, max %.3f)\n", pWhat, s.median(), pUnit, s.min(), s.max());
}

std::string selfDir() {
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  int nRounds = 15, nIdleSeconds = 4;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      nRounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
      nIdleSeconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "Usage: nparlantis_bench [--rounds N] [--idle-seconds S]\n"
                   "The server task's idle processor use and console answer time against a task that only\n"
                   "waits on its queue; N rounds (default 15) of S idle seconds (default 4).\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  const std::string sBin = fs::canonical(selfDir() + "/../bin").string();
  const testsupport::TempDir root("/tmp", "prl-nparlantis-bench-");
  const std::string& sRoot = root.path();
  const std::string sSametime = sRoot + "/sametime", sLog = sSametime + "/data/console.log";
  if (std::system((sBin + "/dominosrv init " + sRoot + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "nparlantis_bench: dominosrv init failed\n");
    return 1;
  }
  ::setenv("MACHINE_DIR", (sRoot + "/machine").c_str(), 1);
  ::setenv("NOTES_INI", (sSametime + "/notes.ini").c_str(), 1);
  INotesApi& api = notesApi();
  if (api.NotesInit() != NOERROR || api.NSFDbCreateFromTemplate("prlchatlog5.ntf", "prlchatlog5.nsf", true) != NOERROR) {
    std::fprintf(stderr, "nparlantis_bench: cannot make the log database\n");
    return 1;
  }
  pid_t task = spawn({sBin + "/nparlantis"}, sSametime, sRoot + "/task.out");
  fs::copy_file(NOTES_PROBE, sRoot + "/nprobe");
  pid_t baseline = spawn({sRoot + "/nprobe"}, sSametime, sRoot + "/baseline.out");
  if (waitForLine(sLog, "Parlantis: Version 5.6.5 started", 1, Clock::now()) < 0 ||
      waitForLine(sLog, "Probe: started", 1, Clock::now()) < 0) {
    std::fprintf(stderr, "nparlantis_bench: the tasks did not start\n%s", readFile(sLog).c_str());
    return 1;
  }
  std::printf("nparlantis_bench: %d rounds, %d idle seconds each (%d s idle in all)\n", nRounds, nIdleSeconds,
              nRounds * nIdleSeconds);
  std::fflush(stdout);

  Series taskAnswer, baseAnswer, taskCpu, baseCpu, answerRatio, cpuRatio;
  std::mt19937 rng(std::random_device{}());
  std::int64_t nTaskTotal = 0, nBaseTotal = 0;
  for (int r = 0; r < nRounds; ++r) {
    std::array<int, 2> aOrder{0, 1};
    std::shuffle(aOrder.begin(), aOrder.end(), rng);
    double aAnswer[2] = {0, 0};
    for (int nCase : aOrder) {
      // "version" is answered with a log line and nothing else, like the
      // baseline's answer.
      std::string sReply;
      auto t = Clock::now();
      if (nCase == 0) {
        api.NSFRemoteConsole("", "tell parlantis version", &sReply);
        aAnswer[0] = waitForLine(sLog, "Parlantis: Version 5.6.5, Build ", r + 1, t);
      } else {
        api.NSFRemoteConsole("", "tell probe version", &sReply);
        aAnswer[1] = waitForLine(sLog, "Probe: received version", r + 1, t);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both back at rest
    std::int64_t nTask0 = cpuNs(task), nBase0 = cpuNs(baseline);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(nIdleSeconds));
    double dWallNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    std::int64_t nTask = cpuNs(task) - nTask0, nBase = cpuNs(baseline) - nBase0;
    nTaskTotal += nTask;
    nBaseTotal += nBase;
    taskAnswer.v.push_back(aAnswer[0]);
    baseAnswer.v.push_back(aAnswer[1]);
    taskCpu.v.push_back(100.0 * static_cast<double>(nTask) / dWallNs);
    baseCpu.v.push_back(100.0 * static_cast<double>(nBase) / dWallNs);
    answerRatio.v.push_back(aAnswer[1] > 0 ? aAnswer[0] / aAnswer[1] : 0);
    cpuRatio.v.push_back(nBase > 0 ? static_cast<double>(nTask) / static_cast<double>(nBase) : 0);
  }

  std::printf("Console answer (send to log line):\n");
  print("nparlantis", taskAnswer, "ms");
  print("baseline (waits on its queue)", baseAnswer, "ms");
  print("ratio nparlantis / baseline", answerRatio, "x ");
  std::printf("Processor use while idle, %% of one core:\n");
  print("nparlantis", taskCpu, "% ");
  print("baseline (waits on its queue)", baseCpu, "% ");
  print("ratio nparlantis / baseline", cpuRatio, "x ");
  double dAll = static_cast<double>(nRounds) * nIdleSeconds * 1e9;
  std::printf("Over all %d idle seconds: nparlantis %.4f%%, baseline %.4f%% of one core\n", nRounds * nIdleSeconds,
              100.0 * static_cast<double>(nTaskTotal) / dAll, 100.0 * static_cast<double>(nBaseTotal) / dAll);

  std::string sReply;
  api.NSFRemoteConsole("", "tell parlantis quit", &sReply);
  api.NSFRemoteConsole("", "tell probe quit", &sReply);
  for (pid_t pid : {task, baseline}) {
    for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  api.NotesTerm();
  return 0;
}
