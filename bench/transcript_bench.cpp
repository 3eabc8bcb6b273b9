// Cost of logging a chat message, as ratios against the raw system calls
// the same bytes need, measured in the same run:
//  - XML on the real disk, messages of 100 B, 10 KB and 1 MB: per
//    stDdaClSessionMsg vs open + write + fdatasync + close of the record's
//    bytes;
//  - XML and plain text on the disk: vs two such cycles;
//  - XML on a RAM-backed folder, the same sizes: vs open + write + close;
//  - 1, 10,000 and 100,000 open chats on a RAM folder, messages spread
//    over all of them: vs open + write + close;
//  - the session guard's operations (two uncontended mutexes and a shared
//    reference) against a message on a RAM folder;
//  - inactive plug-in: vs an empty exported function called the same way;
//  - a 5 MB image: its data message vs a new file of the same bytes, synced,
//    a folder sync and an XML record;
//  - encryption on vs off, per message on a RAM folder.
// Each configuration runs in a child process, since the plug-in reads its
// settings when it is loaded. Every round runs the cases (plug-in and
// baseline batches alike) in a random order; each case's ratio is taken per
// round, and the median and the range over the rounds are printed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "CapturingDebugOutput.h"
#include "NotesStandIn.h"
#include "stdda_cl.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

enum class Kind { Messages, Chats, Inactive, Image };

struct Config {
  const char* pName;
  const char* pLabel;
  Kind kind;
  std::uint32_t nFormat;  // 0: inactive plug-in
  bool bRamFolder;
  bool bSync;  // the baseline syncs like the plug-in's durable close
  int nRounds;
  std::vector<std::size_t> vSizes;  // message sizes (Messages), or open chats (Chats)
  bool bEncrypt = false;
};

constexpr std::size_t kImageBytes = 5 * 1024 * 1024;

long fileSize(const std::string& s) {
  struct stat st {};
  return ::stat(s.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// One raw record cycle: open for appending, one write, optional fdatasync, close.
void rawCycle(const std::string& sPath, const std::string& sData, bool bSync) {
  const int fd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) std::abort();
  if (::write(fd, sData.data(), sData.size()) != static_cast<ssize_t>(sData.size())) std::abort();
  if (bSync) ::fdatasync(fd);
  ::close(fd);
}

void syncFolder(const std::string& sFolder) {
  const int fd = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

template <typename F>
double timeBatch(int n, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

// A measured pair: the plug-in's operation and its baseline, each a batch.
struct Case {
  std::string sName;
  int nBatch;
  std::function<void(int)> plugin;
  std::function<void(int)> baseline;
  std::vector<double> vRatios;
  double dPluginNs = 0, dBaselineNs = 0;
};

// Runs every case's two halves in a random order per round.
void runRounds(std::vector<Case>& vCases, int nRounds) {
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (auto& c : vCases) {  // warm up
    c.plugin(0);
    c.baseline(0);
  }
  for (int r = 0; r < nRounds; ++r) {
    std::vector<int> vOrder;
    for (int i = 0; i < static_cast<int>(vCases.size()) * 2; ++i) vOrder.push_back(i);
    std::shuffle(vOrder.begin(), vOrder.end(), rng);
    std::vector<double> vPlugin(vCases.size()), vBase(vCases.size());
    for (int n : vOrder) {
      Case& c = vCases[static_cast<std::size_t>(n / 2)];
      if (n % 2 == 0) vPlugin[static_cast<std::size_t>(n / 2)] = timeBatch(c.nBatch, c.plugin);
      else vBase[static_cast<std::size_t>(n / 2)] = timeBatch(c.nBatch, c.baseline);
    }
    for (std::size_t i = 0; i < vCases.size(); ++i) {
      vCases[i].vRatios.push_back(vPlugin[i] / vBase[i]);
      vCases[i].dPluginNs += vPlugin[i] / nRounds;
      vCases[i].dBaselineNs += vBase[i] / nRounds;
    }
  }
}

struct Plugin {
  PFN_stDdaClInit init;
  PFN_stDdaClSessionStarted start;
  PFN_stDdaClJoiningSession join;
  PFN_stDdaClSessionMsg msg;
  PFN_stDdaClSessionDataMsg data;
  PFN_stDdaClTerminate term;
  PFN_stDdaClSessionMsg empty;
};

// The bytes one message of TEXT adds to each file of a chat whose files are
// VACTIVE (measured by writing a few).
std::vector<std::string> recordsOf(const Plugin& p, const char* pSession, const std::string& sText,
                                   const std::vector<std::string>& vActive, const ChatEntity& a, const ChatEntity& b) {
  std::vector<long> vBefore;
  for (const auto& s : vActive) vBefore.push_back(fileSize(s));
  for (int i = 0; i < 4; ++i) p.msg(pSession, &a, static_cast<std::int32_t>(sText.size()), sText.c_str(), &b);
  std::vector<std::string> vRecords;
  for (std::size_t i = 0; i < vActive.size(); ++i)
    vRecords.push_back(std::string(static_cast<std::size_t>((fileSize(vActive[i]) - vBefore[i]) / 4), 'r'));
  return vRecords;
}

std::string messageText(std::size_t nSize) {
  const std::string sWords = "Quarterly numbers are in the shared folder, please review before Friday's call. ";
  std::string s;
  while (s.size() < nSize) s += sWords;
  s.resize(nSize);
  return s;
}

// Runs in the child: loads the plug-in, measures, writes one line per case
// ("name median min max pluginNs baselineNs") to FD.
int measure(const Config& c, const std::string& sFolder, int nOut) {
  void* h = ::dlopen(CHATWARDEN_SO, RTLD_NOW | RTLD_LOCAL);
  void* hEmpty = ::dlopen(BENCH_EMPTY_SO, RTLD_NOW | RTLD_LOCAL);
  if (!h || !hEmpty) return 3;
  Plugin p{reinterpret_cast<PFN_stDdaClInit>(::dlsym(h, "stDdaClInit")),
           reinterpret_cast<PFN_stDdaClSessionStarted>(::dlsym(h, "stDdaClSessionStarted")),
           reinterpret_cast<PFN_stDdaClJoiningSession>(::dlsym(h, "stDdaClJoiningSession")),
           reinterpret_cast<PFN_stDdaClSessionMsg>(::dlsym(h, "stDdaClSessionMsg")),
           reinterpret_cast<PFN_stDdaClSessionDataMsg>(::dlsym(h, "stDdaClSessionDataMsg")),
           reinterpret_cast<PFN_stDdaClTerminate>(::dlsym(h, "stDdaClTerminate")),
           reinterpret_cast<PFN_stDdaClSessionMsg>(::dlsym(hEmpty, "emptySessionMsg"))};
  std::int32_t nVer = ST_DDA_CL_SPI_VERSION, nInd = 0;
  std::uint32_t nFlags = 0;
  char aDir[ST_DDA_DIR_TYPE_SIZE], aLib[ST_DDA_LIB_VERSION_SIZE], aMsg[ST_DDA_STATUS_MSG_SIZE];
  if (p.init(&nVer, 0, &nFlags, aDir, aLib, &nInd, aMsg) != 0) return 4;
  ChatEntity a{}, b{};
  std::strcpy(a.id, "CN=Alice Meyer/OU=Sales/O=Acme");
  std::strcpy(b.id, "CN=Bob O'Hara/OU=Sales/O=Acme");
  a.type = b.type = ST_DDA_ENTITY_USER;
  const std::string sBase = sFolder + "/baseline-";
  std::vector<Case> vCases;
  // Kept alive for the cases' lambdas.
  std::vector<std::unique_ptr<std::string>> vKeep;
  std::vector<std::unique_ptr<std::vector<std::string>>> vKeepRecords;
  std::vector<std::unique_ptr<std::vector<std::string>>> vKeepIds;

  const auto startChat = [&](const std::string& sId) {
    p.start(sId.c_str());
    p.join(sId.c_str(), &a, nullptr);
    p.join(sId.c_str(), &b, nullptr);
  };
  const auto activeFiles = [&] {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(sFolder))
      if (e.path().string().find(".active_") != std::string::npos) v.push_back(e.path().string());
    return v;
  };

  if (c.kind == Kind::Messages) {
    for (std::size_t nSize : c.vSizes) {
      const std::string sId = "bench-" + std::to_string(nSize);
      startChat(sId);
      std::vector<std::string> vActive;
      for (const auto& f : activeFiles()) vActive.push_back(f);
      // Only this chat's files: the others were started earlier.
      std::vector<std::string> vMine;
      for (const auto& f : vActive) {
        bool bOld = false;
        for (const auto& k : vKeepIds)
          for (const auto& s : *k) bOld = bOld || s == f;
        if (!bOld) vMine.push_back(f);
      }
      vKeepIds.push_back(std::make_unique<std::vector<std::string>>(vActive));
      auto pText = std::make_unique<std::string>(messageText(nSize));
      auto pRecords = std::make_unique<std::vector<std::string>>(recordsOf(p, sId.c_str(), *pText, vMine, a, b));
      const std::string* pT = pText.get();
      const std::vector<std::string>* pR = pRecords.get();
      const int nBatch = c.bSync ? (nSize >= 1000000 ? 4 : 20) : (nSize >= 1000000 ? 20 : 400);
      const std::string sCaseBase = sBase + std::to_string(nSize) + "-";
      vCases.push_back(Case{std::to_string(nSize) + " B", nBatch,
                            [=, &p, &a, &b](int) {
                              if (p.msg(sId.c_str(), &a, static_cast<std::int32_t>(pT->size()), pT->c_str(), &b) != 0)
                                std::abort();
                            },
                            [=, &c](int) {
                              for (std::size_t k = 0; k < pR->size(); ++k)
                                rawCycle(sCaseBase + std::to_string(k), (*pR)[k], c.bSync);
                            },
                            {}});
      vKeep.push_back(std::move(pText));
      vKeepRecords.push_back(std::move(pRecords));
    }
    if (c.bRamFolder && !c.bEncrypt) {
      // The guard's own operations, uncontended, against one 100 B message.
      struct Guarded {
        std::mutex table, entry;
        std::shared_ptr<int> pShared = std::make_shared<int>(1);
      };
      auto pGuard = std::make_shared<Guarded>();
      const std::string* pT = vKeep.front().get();
      vCases.push_back(Case{"guard", 400,
                            [pGuard](int) {
                              std::shared_ptr<int> pCopy;
                              {
                                std::lock_guard l(pGuard->table);
                                pCopy = pGuard->pShared;
                              }
                              std::lock_guard l(pGuard->entry);
                              if (!pCopy) std::abort();
                            },
                            [=, &p, &a, &b](int) {
                              if (p.msg("bench-100", &a, static_cast<std::int32_t>(pT->size()), pT->c_str(), &b) != 0)
                                std::abort();
                            },
                            {}});
    }
  } else if (c.kind == Kind::Chats) {
    const std::size_t nChats = c.vSizes.front();
    auto pIds = std::make_unique<std::vector<std::string>>();
    for (std::size_t i = 0; i < nChats; ++i) pIds->push_back("chat-" + std::to_string(i * 2654435761u % 1000000007u));
    for (const auto& s : *pIds) startChat(s);
    auto pText = std::make_unique<std::string>(messageText(100));
    // The record sizes of one chat; every chat's records are alike.
    const std::string sProbe = "probe";
    startChat(sProbe);
    std::vector<std::string> vProbe;
    for (const auto& f : activeFiles())
      if (f.find(".active_") != std::string::npos && fileSize(f) > 0) vProbe.push_back(f);
    std::sort(vProbe.begin(), vProbe.end(), [](const std::string& x, const std::string& y) {
      return fs::last_write_time(x) > fs::last_write_time(y);
    });
    vProbe.resize(1);
    auto pRecords = std::make_unique<std::vector<std::string>>(recordsOf(p, sProbe.c_str(), *pText, vProbe, a, b));
    const std::vector<std::string>* pI = pIds.get();
    const std::string* pT = pText.get();
    const std::vector<std::string>* pR = pRecords.get();
    // The baseline appends to as many files as there are chats, in the
    // same order: the plug-in, too, must reach a different file each time.
    for (std::size_t i = 0; i < nChats; ++i) rawCycle(sBase + "chat-" + std::to_string(i), "", false);
    auto pNext = std::make_shared<std::size_t>(0);
    auto pNextBase = std::make_shared<std::size_t>(0);
    vCases.push_back(Case{std::to_string(nChats) + " open chats", 400,
                          [=, &p, &a, &b](int) {
                            const std::string& sId = (*pI)[(*pNext)++ % pI->size()];
                            if (p.msg(sId.c_str(), &a, static_cast<std::int32_t>(pT->size()), pT->c_str(), &b) != 0)
                              std::abort();
                          },
                          [=](int) {
                            rawCycle(sBase + "chat-" + std::to_string((*pNextBase)++ % nChats), (*pR)[0], false);
                          },
                          {}});
    vKeep.push_back(std::move(pText));
    vKeepRecords.push_back(std::move(pRecords));
    vKeepIds.push_back(std::move(pIds));
  } else if (c.kind == Kind::Inactive) {
    const std::string sText = messageText(100);
    vCases.push_back(Case{"inactive", 200000,
                          [&, sText](int) { p.msg("bench-1", &a, 100, sText.c_str(), &b); },
                          [&, sText](int) { p.empty("bench-1", &a, 100, sText.c_str(), &b); }, {}});
  } else {
    startChat("bench-image");
    std::vector<std::string> vActive = activeFiles();
    auto pImage = std::make_unique<std::string>("..data..image\xFF\xD8\xFF\xE0");
    pImage->resize(13 + kImageBytes, 'j');
    const std::string* pI = pImage.get();
    const std::string sRecord = "<ibm:image file=\"prl5_00000000-0000-4000-8000-000000000000_1.jpg\" size=\"5242880\"/>\r\n";
    auto pCount = std::make_shared<int>(0);
    vCases.push_back(Case{"5 MB image", 1,
                          [=, &p](int) {
                            if (p.data("bench-image", nullptr, ST_DDA_DATA_TYPE_IMAGE, ST_DDA_DATA_SUBTYPE_IMAGE, static_cast<std::uint32_t>(pI->size()),
                                       reinterpret_cast<const unsigned char*>(pI->data()), nullptr) != 0)
                              std::abort();
                          },
                          // What the plug-in must do: a new file, synced, a
                          // folder sync and an XML record.
                          [=](int) {
                            const std::string sPath = sBase + "image-" + std::to_string((*pCount)++);
                            const int fd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
                            if (fd < 0 || ::write(fd, pI->data() + 13, kImageBytes) != static_cast<ssize_t>(kImageBytes))
                              std::abort();
                            ::fdatasync(fd);
                            ::close(fd);
                            syncFolder(sFolder);
                            rawCycle(sBase + "image-record", sRecord, true);
                          },
                          {}});
    vKeep.push_back(std::move(pImage));
  }

  runRounds(vCases, c.nRounds);
  p.term();
  std::string sOut;
  for (auto& k : vCases) {
    std::vector<double> v = k.vRatios;
    std::sort(v.begin(), v.end());
    char aLine[256];
    std::snprintf(aLine, sizeof aLine, "%s|%.3f|%.3f|%.3f|%.0f|%.0f\n", k.sName.c_str(), v[v.size() / 2], v.front(),
                  v.back(), k.dPluginNs, k.dBaselineNs);
    sOut += aLine;
  }
  return ::write(nOut, sOut.data(), sOut.size()) == static_cast<ssize_t>(sOut.size()) ? 0 : 5;
}

bool run(const Config& c, const fs::path& work, std::string& sResult) {
  const fs::path machine = work / (std::string(c.pName) + "-machine");
  const fs::path folder = c.bRamFolder ? fs::path("/dev/shm") / ("prlbench-" + std::to_string(::getpid()))
                                       : work / (std::string(c.pName) + "-logs");
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::create_directories(machine);
  {
    win::CapturingDebugOutput diag;
    win::FileRegistry reg((machine / "registry.reg").string(), diag);
    const char* pKey = "SOFTWARE\\Parlantis\\Server";
    reg.setValue(pKey, win::RegValue::dword("LogFileEnabled", c.nFormat == 0 ? 0 : 1));
    reg.setValue(pKey, win::RegValue::dword("LogFileFormat", c.nFormat));
    reg.setValue(pKey, win::RegValue::text("LogFileFolderPath", folder.string()));
    reg.setValue(pKey, win::RegValue::text("LogFileEncrypt", c.bEncrypt ? "1" : "0"));
  }
  int aPipe[2];
  if (::pipe(aPipe) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(aPipe[0]);
    ::setenv("MACHINE_DIR", machine.c_str(), 1);
    ::setenv("DEBUG_OUTPUT", "/dev/null", 1);
    ::_exit(measure(c, folder.string(), aPipe[1]));
  }
  ::close(aPipe[1]);
  char aBuf[4096];
  ssize_t n;
  while ((n = ::read(aPipe[0], aBuf, sizeof aBuf)) > 0) sResult.append(aBuf, static_cast<std::size_t>(n));
  ::close(aPipe[0]);
  int nStatus = 0;
  ::waitpid(pid, &nStatus, 0);
  fs::remove_all(folder);
  return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 && !sResult.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("Usage: transcript_bench [WORK-FOLDER] [ROUNDS]\n\nMeasures the cost of logging a chat message against the raw\n"
              "system calls for the same bytes, and prints the ratios (median and range over ROUNDS rounds,\n"
              "default 15, each running its cases in a random order). WORK-FOLDER (default: a new folder\n"
              "below /var/tmp) must be on a real disk.");
    return 0;
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp") / ("prlbench-" + std::to_string(::getpid()));
  const int nRounds = std::max(15, argc > 2 ? std::atoi(argv[2]) : 15);
  fs::create_directories(work);
  // The plug-in starts its rule store: a stand-in server without rules.
  testsupport::NotesStandIn notes;
  const std::vector<Config> vConfigs = {
      {"xml-disk", "XML on disk: plug-in per message / (open+write+fdatasync+close)", Kind::Messages, 2, false, true,
       nRounds, {100, 10000, 1000000}},
      {"xml+txt-disk", "XML+text on disk: plug-in per message / 2 x (open+write+fdatasync+close)", Kind::Messages, 3,
       false, true, nRounds, {100}},
      {"xml-ram", "XML on RAM folder: plug-in per message / (open+write+close)", Kind::Messages, 2, true, false,
       nRounds, {100, 10000, 1000000}},
      {"chats-1", "Open chats on RAM folder: 100 B message / (open+write+close)", Kind::Chats, 2, true, false, nRounds,
       {1}},
      {"chats-10000", "", Kind::Chats, 2, true, false, nRounds, {10000}},
      {"chats-100000", "", Kind::Chats, 2, true, false, nRounds, {100000}},
      {"inactive", "Inactive plug-in: session entry point / empty exported function", Kind::Inactive, 0, false, false,
       nRounds, {}},
      {"image-disk", "5 MB image on disk: data message / (new file+fdatasync+folder sync+record)", Kind::Image, 2, false,
       true, nRounds, {}},
      {"xml-ram-encrypted", "XML on RAM folder, encrypted: plug-in per message / (open+write+close)", Kind::Messages, 2,
       true, false, nRounds, {100}, true},
  };
  int nFailed = 0;
  std::printf("ratios: median [min-max] over %d rounds (plug-in ns / baseline ns, mean)\n", nRounds);
  for (const Config& c : vConfigs) {
    if (*c.pLabel) std::printf("%s\n", c.pLabel);
    std::fflush(stdout);
    std::string sResult;
    if (!run(c, work, sResult)) {
      std::printf("  %s: failed\n", c.pName);
      ++nFailed;
      continue;
    }
    std::size_t nFrom = 0;
    while (nFrom < sResult.size()) {
      const std::size_t nEnd = sResult.find('\n', nFrom);
      std::string sLine = sResult.substr(nFrom, nEnd - nFrom);
      nFrom = nEnd == std::string::npos ? sResult.size() : nEnd + 1;
      char aName[64];
      double dMed, dMin, dMax, dPlug, dBase;
      if (std::sscanf(sLine.c_str(), "%63[^|]|%lf|%lf|%lf|%lf|%lf", aName, &dMed, &dMin, &dMax, &dPlug, &dBase) != 6)
        continue;
      if (std::strcmp(aName, "guard") == 0)
        std::printf("Session guard: its operations / one 100 B message on a RAM folder\n");
      std::printf("  %-18s %.3fx [%.3f-%.3f]  (%.0f / %.0f ns)\n", aName, dMed, dMin, dMax, dPlug, dBase);
    }
  }
  fs::remove_all(work);
  return nFailed == 0 ? 0 : 1;
}
