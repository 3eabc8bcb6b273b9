// Shared pieces of the benchmarks: rounds in random order, medians
// with their range, and a stand-in server laid out by dominosrv.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

// Reads "--NAME COUNT" options into their counts. --help or -h prints
// USAGE and exits 0; an unknown option, a missing count or one that is not
// a positive number prints why and the usage and exits 2.
struct CountOption {
  const char* pName;
  int* pValue;
};
inline void readCountOptions(int argc, char** argv, const char* pUsage, std::initializer_list<CountOption> options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(pUsage, stdout);
      std::exit(0);
    }
    const CountOption* pOption = nullptr;
    for (const CountOption& o : options)
      if (std::strcmp(argv[i], o.pName) == 0) pOption = &o;
    char* pEnd = nullptr;
    const long nValue = pOption && i + 1 < argc ? std::strtol(argv[i + 1], &pEnd, 10) : 0;
    if (!pOption || i + 1 >= argc || *pEnd != '\0' || nValue <= 0 || nValue > 100000000) {
      std::fprintf(stderr, "%s: %s\n%s", argv[0],
                   !pOption ? "unknown option" : "needs a positive count", pUsage);
      std::exit(2);
    }
    *pOption->pValue = static_cast<int>(nValue);
    ++i;
  }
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
