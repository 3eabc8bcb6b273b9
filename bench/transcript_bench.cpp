// Cost of logging a chat message, as ratios against the raw system calls
// the same bytes need, measured in the same run:
//  - XML on the real disk, messages of 100 B, 10 KB and 1 MB: per
//    stDdaClSessionMsg vs open + write + fdatasync + close of the record's
//    bytes;
//  - XML and plain text on the disk: vs two such cycles;
//  - XML on a RAM-backed folder, the same sizes: vs open + write + close;
//  - 1 MB messages on both again, against a baseline that also reads the
//    text once (strlen), which is all the format asks of the plug-in beyond
//    the raw write;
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
#include "win/SystemCalls.h"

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

std::string readHead(const std::string& sPath, std::size_t nBytes) {
  std::string s(nBytes, '\0');
  const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? 0 : ::read(fd, s.data(), nBytes);
  if (fd >= 0) ::close(fd);
  s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return s;
}

using win::sys::syncFolder;

template <typename F>
double timeBatch(int n, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// A measured pair: the plug-in's operation and its baseline, each a batch.
struct Case {
  std::string sName;
  int nBatch;  // calls per batch; 0: chosen so that a batch of the slower side takes about kBatchNs / kSlices
  std::function<void(int)> plugin;
  std::function<void(int)> baseline;
  std::vector<double> vRatios;
  double dPluginNs = 0, dBaselineNs = 0;
  // Run after the case's turn in every round, untimed: keeps what the case
  // writes from filling the folder in a long run.
  std::function<void()> tidy = {};
};

// A chat's active file is never cut into parts here, so a long run of large
// messages would fill a RAM folder (and the memory with it): once a case's
// file passes this size, it starts over with empty files.
constexpr long kTidyBytes = 64L << 20;

// From this message size on, a second case measures the same messages
// against a baseline that also reads the text once.
constexpr std::size_t kReadOnceFrom = 1000000;
constexpr const char* kReadOnceSuffix = " read";

constexpr double kBatchNs = 20e6;  // long enough that timer and scheduling noise stay small
constexpr int kSlices = 4;          // plug-in and baseline batches alternate this often per round

// Runs the cases in a random order per round. Within a case the plug-in's
// and the baseline's batches alternate (which goes first is drawn each
// time), so both see the same machine; the round's ratio is the sum of the
// plug-in's batches over the sum of the baseline's.
void runRounds(std::vector<Case>& vCases, int nRounds) {
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (auto& c : vCases) {  // warm up, and size the batches
    c.plugin(0);
    c.baseline(0);
    if (c.nBatch == 0) {
      // Sized by the slower side, so that neither side's batch runs long
      // (the guard's operations take a hundredth of the message they are
      // measured against).
      const double dOne = std::max({1.0, timeBatch(16, c.plugin) / 16, timeBatch(16, c.baseline) / 16});
      c.nBatch = static_cast<int>(std::clamp(kBatchNs / kSlices / dOne, 1.0, 1e6));
    }
  }
  std::vector<std::size_t> vOrder(vCases.size());
  for (std::size_t i = 0; i < vOrder.size(); ++i) vOrder[i] = i;
  for (int r = 0; r < nRounds; ++r) {
    std::shuffle(vOrder.begin(), vOrder.end(), rng);
    for (std::size_t i : vOrder) {
      Case& c = vCases[i];
      double dPlugin = 0, dBase = 0;
      for (int k = 0; k < kSlices; ++k) {
        if (rng() & 1) {
          dPlugin += timeBatch(c.nBatch, c.plugin);
          dBase += timeBatch(c.nBatch, c.baseline);
        } else {
          dBase += timeBatch(c.nBatch, c.baseline);
          dPlugin += timeBatch(c.nBatch, c.plugin);
        }
      }
      c.vRatios.push_back(dPlugin / dBase);
      if (c.tidy) c.tidy();
      const double nCalls = static_cast<double>(c.nBatch) * kSlices * nRounds;
      c.dPluginNs += dPlugin / nCalls;
      c.dBaselineNs += dBase / nCalls;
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
  PFN_stDdaClSessionEnded end;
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
           reinterpret_cast<PFN_stDdaClSessionMsg>(::dlsym(hEmpty, "emptySessionMsg")),
           reinterpret_cast<PFN_stDdaClSessionEnded>(::dlsym(h, "stDdaClSessionEnded"))};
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
  std::vector<std::unique_ptr<std::vector<std::pair<ChatEntity, ChatEntity>>>> vKeepUsers;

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
  // Starts the chat and returns its active files (the others' were there before).
  const auto startTracked = [&](const std::string& sId) {
    const std::vector<std::string> vBefore = activeFiles();
    startChat(sId);
    std::vector<std::string> vMine;
    for (const auto& f : activeFiles())
      if (std::find(vBefore.begin(), vBefore.end(), f) == vBefore.end()) vMine.push_back(f);
    return vMine;
  };

  if (c.kind == Kind::Messages) {
    for (std::size_t nSize : c.vSizes) {
      const std::string sId = "bench-" + std::to_string(nSize);
      const std::vector<std::string> vMine = startTracked(sId);
      auto pText = std::make_unique<std::string>(messageText(nSize));
      auto pRecords = std::make_unique<std::vector<std::string>>(recordsOf(p, sId.c_str(), *pText, vMine, a, b));
      const std::string* pT = pText.get();
      const std::vector<std::string>* pR = pRecords.get();
      const std::string sCaseBase = sBase + std::to_string(nSize) + "-";
      vCases.push_back(Case{std::to_string(nSize) + " B", 0,
                            [=, &p, &a, &b](int) {
                              if (p.msg(sId.c_str(), &a, static_cast<std::int32_t>(pT->size()), pT->c_str(), &b) != 0)
                                std::abort();
                            },
                            [=, &c](int) {
                              for (std::size_t k = 0; k < pR->size(); ++k)
                                rawCycle(sCaseBase + std::to_string(k), (*pR)[k], c.bSync);
                            },
                            {}});
      auto pActive = std::make_shared<std::vector<std::string>>(vMine);
      vCases.back().tidy = [=, &p, &startTracked] {
        if (pActive->empty() || fileSize(pActive->front()) < kTidyBytes) return;
        // The chat ends and its files go (all are named after its GUID).
        const std::string sStem = fs::path(pActive->front()).stem().string();
        p.end(sId.c_str());
        for (const auto& e : fs::directory_iterator(sFolder))
          if (e.path().filename().string().rfind(sStem, 0) == 0) fs::remove(e.path());
        *pActive = startTracked(sId);
        for (std::size_t k = 0; k < pR->size(); ++k) ::truncate((sCaseBase + std::to_string(k)).c_str(), 0);
      };
      if (nSize >= kReadOnceFrom && !c.bEncrypt) {
        // The same messages against a baseline that also reads the text once,
        // as any code must that turns its line feeds into CR LF and splits "]]>".
        const std::string sReadBase = sCaseBase + "read-";
        Case readOnce{std::to_string(nSize) + " B" + kReadOnceSuffix, 0, vCases.back().plugin,
                      [=, &c](int) {
                        const std::size_t nLength = std::strlen(pT->c_str());
                        asm volatile("" : : "r"(nLength));
                        for (std::size_t k = 0; k < pR->size(); ++k)
                          rawCycle(sReadBase + std::to_string(k), (*pR)[k], c.bSync);
                      },
                      {}};
        readOnce.tidy = [=, chatTidy = vCases.back().tidy] {
          chatTidy();
          for (std::size_t k = 0; k < pR->size(); ++k)
            if (fileSize(sReadBase + std::to_string(k)) >= kTidyBytes)
              ::truncate((sReadBase + std::to_string(k)).c_str(), 0);
        };
        vCases.push_back(std::move(readOnce));
      }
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
      vCases.push_back(Case{"guard", 0,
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
    // Every chat has users of its own whose names carry the chat's number
    // (all of one length, so all records are alike), so that each chat's
    // active file can be found again: the baseline appends the same record
    // to the very file the plug-in appends to, in the same order.
    const std::size_t nChats = c.vSizes.front();
    auto pIds = std::make_unique<std::vector<std::string>>();
    auto pUsers = std::make_unique<std::vector<std::pair<ChatEntity, ChatEntity>>>(nChats);
    for (std::size_t i = 0; i < nChats; ++i) {
      char aNumber[24];
      std::snprintf(aNumber, sizeof aNumber, "%07zu", i);
      pIds->push_back("chat-" + std::to_string(i * 2654435761u % 1000000007u));
      ChatEntity& x = (*pUsers)[i].first;
      ChatEntity& y = (*pUsers)[i].second;
      std::snprintf(x.id, sizeof x.id, "CN=Sender %s/OU=Sales/O=Acme", aNumber);
      std::snprintf(y.id, sizeof y.id, "CN=Receiver %s/OU=Sales/O=Acme", aNumber);
      x.type = y.type = ST_DDA_ENTITY_USER;
      p.start((*pIds)[i].c_str());
      p.join((*pIds)[i].c_str(), &x, nullptr);
      p.join((*pIds)[i].c_str(), &y, nullptr);
    }
    auto pFiles = std::make_unique<std::vector<std::string>>(nChats);
    for (const auto& f : activeFiles()) {
      const std::string sHead = readHead(f, 1024);
      const std::size_t n = sHead.find("CN=Sender ");
      if (n != std::string::npos) (*pFiles)[std::stoul(sHead.substr(n + 10, 7))] = f;
    }
    for (const auto& f : *pFiles)
      if (f.empty()) std::abort();
    auto pText = std::make_unique<std::string>(messageText(100));
    // One chat's record, measured on chat 0 (every chat's is as long).
    const long nBefore = fileSize((*pFiles)[0]);
    p.msg((*pIds)[0].c_str(), &(*pUsers)[0].first, 100, pText->c_str(), &(*pUsers)[0].second);
    auto pRecord = std::make_unique<std::string>(static_cast<std::size_t>(fileSize((*pFiles)[0]) - nBefore), 'r');
    const auto* pI = pIds.get();
    const auto* pU = pUsers.get();
    const auto* pF = pFiles.get();
    const std::string* pT = pText.get();
    const std::string* pR = pRecord.get();
    auto pNext = std::make_shared<std::size_t>(0);
    auto pNextBase = std::make_shared<std::size_t>(0);
    vCases.push_back(Case{std::to_string(nChats) + " open chats", 0,
                          [=, &p](int) {
                            const std::size_t k = (*pNext)++ % pI->size();
                            if (p.msg((*pI)[k].c_str(), &(*pU)[k].first, static_cast<std::int32_t>(pT->size()),
                                      pT->c_str(), &(*pU)[k].second) != 0)
                              std::abort();
                          },
                          [=](int) { rawCycle((*pF)[(*pNextBase)++ % pF->size()], *pR, true); },
                          {}});
    vKeep.push_back(std::move(pText));
    vKeep.push_back(std::move(pRecord));
    vKeepIds.push_back(std::move(pIds));
    vKeepIds.push_back(std::move(pFiles));
    vKeepUsers.push_back(std::move(pUsers));
  } else if (c.kind == Kind::Inactive) {
    const std::string sText = messageText(100);
    // Both sides run the very same calling code, so that where the linker
    // put it cannot tell them apart: at 2 ns a call, one cycle is 15%.
    const auto calling = [&, sText](PFN_stDdaClSessionMsg entry) {
      return [entry, &a, &b, sText](int) { entry("bench-1", &a, 100, sText.c_str(), &b); };
    };
    vCases.push_back(Case{"inactive", 0, calling(p.msg), calling(p.empty), {}});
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
    // Both sides' images of the round go (every image is a new file anyway).
    vCases.back().tidy = [=] {
      for (const auto& e : fs::directory_iterator(sFolder)) {
        const std::string sName = e.path().filename().string();
        if (e.path().extension() == ".jpg" || (sName.rfind("baseline-image-", 0) == 0 && sName != "baseline-image-record"))
          fs::remove(e.path());
      }
    };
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
  std::vector<std::string> vArgs(argv + 1, argv + argc);
  std::string sOnly;  // comma-separated configuration names; empty: all
  if (!vArgs.empty() && (vArgs[0] == "--help" || vArgs[0] == "-h")) {
    std::puts("Usage: transcript_bench [--only NAME,...] [WORK-FOLDER] [ROUNDS]\n\n"
              "Measures the cost of logging a chat message against the raw system calls for the same\n"
              "bytes, and prints the ratios (median and range over ROUNDS rounds, default and at least 15;\n"
              "each round runs the cases in a random order, and the plug-in's and the baseline's batches\n"
              "alternate within a case). WORK-FOLDER (default: a new folder below /var/tmp) must be on a\n"
              "real disk. --only runs the named configurations: xml-disk, xml+txt-disk, xml-ram, chats-1,\n"
              "chats-10000, chats-100000, inactive, image-disk, xml-ram-encrypted.");
    return 0;
  }
  if (vArgs.size() >= 2 && vArgs[0] == "--only") {
    sOnly = "," + vArgs[1] + ",";
    vArgs.erase(vArgs.begin(), vArgs.begin() + 2);
  }
  const fs::path work =
      !vArgs.empty() ? fs::path(vArgs[0]) : fs::path("/var/tmp") / ("prlbench-" + std::to_string(::getpid()));
  const int nRounds = std::max(15, vArgs.size() > 1 ? std::atoi(vArgs[1].c_str()) : 15);
  fs::create_directories(work);
  // The plug-in starts its rule store: a stand-in server without rules.
  testsupport::NotesStandIn notes;
  const std::vector<Config> vConfigs = {
      {"xml-disk", "XML on disk: plug-in per message / (open+write+fdatasync+close)", Kind::Messages, 2, false, true,
       nRounds, {100, 10000, 1000000}},
      {"xml+txt-disk", "XML+text on disk: plug-in per message / 2 x (open+write+fdatasync+close)", Kind::Messages, 3,
       false, true, nRounds, {100}},
      {"xml-ram", "XML on RAM folder: plug-in per message / (open+write+fdatasync+close)", Kind::Messages, 2, true, true,
       nRounds, {100, 10000, 1000000}},
      {"chats-1", "Open chats on RAM folder: 100 B message / (open+write+fdatasync+close) of the same chat file",
       Kind::Chats, 2, true, true, nRounds,
       {1}},
      {"chats-10000", "", Kind::Chats, 2, true, true, nRounds, {10000}},
      {"chats-100000", "", Kind::Chats, 2, true, true, nRounds, {100000}},
      {"inactive", "Inactive plug-in: session entry point / empty exported function", Kind::Inactive, 0, false, false,
       nRounds, {}},
      {"image-disk", "5 MB image on disk: data message / (new file+fdatasync+folder sync+record)", Kind::Image, 2, false,
       true, nRounds, {}},
      {"xml-ram-encrypted", "XML on RAM folder, encrypted: plug-in per message / (open+write+fdatasync+close)", Kind::Messages, 2,
       true, true, nRounds, {100}, true},
  };
  int nFailed = 0;
  std::printf("ratios: median [min-max] over %d rounds (plug-in ns / baseline ns, mean)\n", nRounds);
  for (const Config& c : vConfigs) {
    if (!sOnly.empty() && sOnly.find("," + std::string(c.pName) + ",") == std::string::npos) continue;
    if (*c.pLabel || !sOnly.empty()) std::printf("%s\n", *c.pLabel ? c.pLabel : c.pName);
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
      const std::size_t nNameLength = std::strlen(aName), nSuffixLength = std::strlen(kReadOnceSuffix);
      if (nNameLength > nSuffixLength && std::strcmp(aName + nNameLength - nSuffixLength, kReadOnceSuffix) == 0)
        std::printf("  the same, against a baseline that also reads the text once (strlen, then the cycle):\n");
      std::printf("  %-18s %.3fx [%.3f-%.3f]  (%.0f / %.0f ns)\n", aName, dMed, dMin, dMax, dPlug, dBase);
    }
  }
  fs::remove_all(work);
  return nFailed == 0 ? 0 : 1;
}
