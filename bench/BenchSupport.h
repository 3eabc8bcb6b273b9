// Shared pieces of the archive benchmarks: rounds in random order, medians
// with their range, and a stand-in server laid out by dominosrv.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Median, min and max of V.
struct Spread {
  double dMedian = 0, dMin = 0, dMax = 0;
};
inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Spread s;
  if (v.empty()) return s;
  s.dMedian = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.dMin = v.front();
  s.dMax = v.back();
  return s;
}

// A stand-in server in a new temporary folder (dominosrv init), with
// MACHINE_DIR and NOTES_INI pointing at it. Returns its folder.
inline std::string layOutServer(const char* pDominosrv) {
  char aTemplate[] = "/tmp/prl-archive-bench-XXXXXX";
  const std::string sRoot = ::mkdtemp(aTemplate);
  const std::string sCmd = std::string("'") + pDominosrv + "' init '" + sRoot + "' >/dev/null";
  if (std::system(sCmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot lay out a stand-in server in %s\n", sRoot.c_str());
    std::exit(1);
  }
  ::setenv("MACHINE_DIR", (sRoot + "/machine").c_str(), 1);
  ::setenv("NOTES_INI", (sRoot + "/sametime/notes.ini").c_str(), 1);
  return sRoot;
}

}  // namespace bench
