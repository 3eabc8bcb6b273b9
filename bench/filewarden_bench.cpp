// Cost of one file transfer through the loaded filewarden.so against the
// raw cost of the same bytes, measured in the same run on the real disk:
//  - plug-in: stDdaFtScanFile of a 200 MB file (its one-record log written
//    and synced, the file copied with copy_file_range and synced);
//  - baseline: copy_file_range of the same file into a new file + fsync.
// Each round runs both on fresh target files, in an order drawn for the
// round; the per-round ratios are summarised by their median and range.
// Work folder below /var/tmp, removed at the end.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CapturingDebugOutput.h"
#include "TestSupport.h"
#include "stdda_ft.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Parlantis\\Server";

// SIZE bytes that no file system can shortcut (not zeros, not repeated
// blocks), synced, so neither side pays for the source's write-back.
bool makeSource(const std::string& sPath, std::size_t nSize) {
  const int fd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::mt19937_64 rng(20261211);
  std::vector<std::uint64_t> vBlock(1 << 17);  // 1 MiB
  bool bOk = true;
  for (std::size_t nDone = 0; bOk && nDone < nSize;) {
    for (auto& n : vBlock) n = rng();
    const std::size_t nChunk = std::min(nSize - nDone, vBlock.size() * sizeof(std::uint64_t));
    bOk = ::write(fd, vBlock.data(), nChunk) == static_cast<ssize_t>(nChunk);
    nDone += nChunk;
  }
  bOk = ::fsync(fd) == 0 && bOk;
  return ::close(fd) == 0 && bOk;
}

// The baseline: the kernel's copy into a new file, synced.
bool rawCopy(const std::string& sFrom, const std::string& sTo) {
  const int nIn = ::open(sFrom.c_str(), O_RDONLY | O_CLOEXEC);
  const int nOut = ::open(sTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  bool bOk = nIn >= 0 && nOut >= 0;
  struct stat st {};
  bOk = bOk && ::fstat(nIn, &st) == 0;
  for (off_t nLeft = st.st_size; bOk && nLeft > 0;) {
    const ssize_t n = ::copy_file_range(nIn, nullptr, nOut, nullptr, static_cast<std::size_t>(nLeft), 0);
    bOk = n > 0;
    nLeft -= n;
  }
  bOk = bOk && ::fsync(nOut) == 0;
  if (nIn >= 0) ::close(nIn);
  if (nOut >= 0) bOk = ::close(nOut) == 0 && bOk;
  return bOk;
}

// Removes every file in FOLDER and lets the file system settle, so the
// freeing of one round's blocks is not paid by the next.
void clearFolder(const std::string& sFolder) {
  for (const auto& e : fs::directory_iterator(sFolder)) fs::remove(e.path());
  const int fd = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

int run(const std::string& sWork, std::size_t nSize, int nRounds) {
  const std::string sUpload = sWork + "/upload", sLogs = sWork + "/logs", sFiles = sWork + "/files",
                    sRaw = sWork + "/raw", sMachine = sWork + "/machine";
  for (const auto& s : {sUpload, sLogs, sFiles, sRaw, sMachine}) fs::create_directories(s);
  const std::string sSource = sUpload + "/transfer.bin";
  std::printf("writing a %zu MB source file in %s ...\n", nSize >> 20, sWork.c_str());
  if (!makeSource(sSource, nSize)) {
    std::fprintf(stderr, "filewarden_bench: cannot write %s: %s\n", sSource.c_str(), std::strerror(errno));
    return 1;
  }

  win::CapturingDebugOutput diag;
  win::FileRegistry registry(sMachine + "/registry.reg", diag);
  registry.setValue(kKey, win::RegValue::text("LogFileFolderPath", sLogs));
  registry.setValue(kKey, win::RegValue::text("FileTransferFolderPath", sFiles));
  registry.setValue(kKey, win::RegValue::dword("FileTransferEnabled", 1));
  ::setenv("MACHINE_DIR", sMachine.c_str(), 1);
  ::setenv("DEBUG_OUTPUT", (sWork + "/debug.txt").c_str(), 1);

  void* h = ::dlopen(FILEWARDEN_SO, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "filewarden_bench: %s\n", ::dlerror());
    return 1;
  }
  auto pInit = reinterpret_cast<PFN_stDdaFtInit>(::dlsym(h, "stDdaFtInit"));
  auto pScan = reinterpret_cast<PFN_stDdaFtScanFile>(::dlsym(h, "stDdaFtScanFile"));
  auto pTerm = reinterpret_cast<PFN_stDdaFtTerminate>(::dlsym(h, "stDdaFtTerminate"));
  std::uint32_t nVersion = ST_DDA_FT_SPI_VERSION;
  if (!pInit || !pScan || !pTerm || pInit(&nVersion) != 0) {
    std::fprintf(stderr, "filewarden_bench: cannot initialise the plug-in\n");
    return 1;
  }
  FtScanRequest request{};
  std::snprintf(request.path, sizeof request.path, "%s", sSource.c_str());
  std::snprintf(request.sender, sizeof request.sender, "%s", "CN=Alice Meyer/O=Acme");
  std::snprintf(request.receiver, sizeof request.receiver, "%s", "CN=Bob O'Hara/O=Acme");
  request.size = static_cast<std::uint32_t>(nSize);
  request.session = 1;

  // Warm the source into the page cache for both sides alike.
  if (!rawCopy(sSource, sRaw + "/warm")) return 1;
  clearFolder(sRaw);

  std::vector<double> vPlugin, vRaw, vRatios;
  std::mt19937 order(std::random_device{}());
  int nFailed = 0;
  for (int nRound = 0; nRound < nRounds; ++nRound) {
    const bool bPluginFirst = (order() & 1) != 0;
    double aSeconds[2] = {};  // plug-in, raw
    for (int nSide = 0; nSide < 2; ++nSide) {
      const bool bPlugin = (nSide == 0) == bPluginFirst;
      const auto t0 = Clock::now();
      const bool bOk = bPlugin ? pScan(&request) == ST_DDA_FT_SCAN_COPIED
                               : rawCopy(sSource, sRaw + "/copy" + std::to_string(nRound));
      aSeconds[bPlugin ? 0 : 1] = bench::secondsSince(t0);
      if (!bOk) ++nFailed;
      if (bPlugin) {
        clearFolder(sLogs);
        clearFolder(sFiles);
      } else {
        clearFolder(sRaw);
      }
    }
    vPlugin.push_back(aSeconds[0]);
    vRaw.push_back(aSeconds[1]);
    vRatios.push_back(aSeconds[0] / aSeconds[1]);
    std::printf("round %d of %d: plug-in %.3f s, raw %.3f s, ratio %.3f\n", nRound + 1, nRounds, aSeconds[0],
                aSeconds[1], vRatios.back());
    std::fflush(stdout);
  }
  pTerm();
  ::dlclose(h);
  if (nFailed) {
    std::fprintf(stderr, "filewarden_bench: %d copies failed\n", nFailed);
    return 1;
  }
  const bench::Spread ratio = bench::spread(vRatios);
  std::printf(
      "copy of %zu MB: plug-in / (copy_file_range + fsync), per round: %.3fx median [%.3f-%.3f] over %d rounds\n"
      "  (medians %.3f s / %.3f s; target <= 1.20x: %s)\n",
      nSize >> 20, ratio.dMedian, ratio.dMin, ratio.dMax, nRounds, bench::spread(vPlugin).dMedian,
      bench::spread(vRaw).dMedian, ratio.dMedian <= 1.2 ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int nRounds = 15;
  int nMegabytes = 200;
  bench::readCountOptions(argc, argv,
                          "Usage: filewarden_bench [--rounds N] [--megabytes M]\n"
                          "Scans an M MB file (default 200, below 4096) through filewarden.so and copies it\n"
                          "with copy_file_range + fsync, both in every round in an order drawn for the round,\n"
                          "N rounds (default and at least 15), and prints the median and range of the\n"
                          "per-round ratios. Works in a folder below /var/tmp.\n",
                          {{"--rounds", &nRounds}, {"--megabytes", &nMegabytes}});
  if (nRounds < 15 || nMegabytes >= 4096) {
    std::fprintf(stderr, "filewarden_bench: %s\n",
                 nRounds < 15 ? "--rounds must be at least 15" : "--megabytes must be below 4096");
    return 2;
  }
  int nResult = 1;
  try {
    const testsupport::TempDir work("/var/tmp", "filewarden-bench.");  // on the disk, not a tmpfs
    nResult = run(work.path(), static_cast<std::size_t>(nMegabytes) << 20, nRounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filewarden_bench: %s\n", e.what());
  }
  return nResult;
}
