#include "transcript/MessageText.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace chatwarden {

void PrintTo(const NamedSkip& skip, std::ostream* pOut) { *pOut << skip.pName; }

namespace {

// What a scan must find, worked out a byte at a time.
struct Expected {
  std::size_t nSize = 0;
  std::vector<std::tuple<std::uint32_t, bool>> vMarks;
  int nOpen = 0;
  int nClose = 0;
};

Expected expectedScan(const std::string& s, std::int64_t nSpanLimit) {
  Expected e;
  e.nSize = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      e.vMarks.emplace_back(i, false);
    } else if (s.compare(i, 3, "]]>") == 0) {
      e.vMarks.emplace_back(i, true);
      i += 2;
    } else if (static_cast<std::int64_t>(i) < nSpanLimit) {
      if (s.compare(i, 5, "<span") == 0) ++e.nOpen;
      if (s.compare(i, 5, "/span") == 0) ++e.nClose;
    }
  }
  return e;
}

void expectScan(SkipOrdinary skip, const char* pText, std::int64_t nSpanLimit, const Expected& e) {
  MessageText t;
  scanMessageWith(skip, pText, nSpanLimit, t);
  EXPECT_EQ(t.sText.data(), pText);
  EXPECT_EQ(t.sText.size(), e.nSize);
  std::vector<std::tuple<std::uint32_t, bool>> vMarks;
  for (const auto& m : t.vMarks) vMarks.emplace_back(m.nPos, m.bCDataEnd);
  EXPECT_EQ(vMarks, e.vMarks);
  EXPECT_EQ(t.nSpanOpen, e.nOpen);
  EXPECT_EQ(t.nSpanClose, e.nClose);
}

class ScanTest : public ::testing::TestWithParam<NamedSkip> {};

// Texts dense in the bytes that matter, at every alignment and of every
// length up to a few blocks: each skip agrees with the byte-wise reading.
TEST_P(ScanTest, FindsEveryMarkAtEveryAlignment) {
  std::mt19937 random(11);
  static const char kAlphabet[] = "ab<span/]>\n]xyz \x80\xff\x7f\x01";
  alignas(64) static char aBuffer[512];
  for (int nRound = 0; nRound < 3000; ++nRound) {
    const std::size_t nStart = random() % 64;
    const std::size_t nSize = random() % 300;
    std::string s;
    for (std::size_t i = 0; i < nSize; ++i) {
      // Mostly ordinary bytes, so that whole blocks are skipped too.
      s += random() % 4 == 0 ? kAlphabet[random() % (sizeof kAlphabet - 1)] : 'q';
    }
    std::memcpy(aBuffer + nStart, s.c_str(), s.size() + 1);
    const std::int64_t nLimit = static_cast<std::int64_t>(random() % (nSize + 2));
    SCOPED_TRACE(testing::Message() << "start " << nStart << ", text '" << s << "', limit " << nLimit);
    expectScan(GetParam().skip, aBuffer + nStart, nLimit, expectedScan(s, nLimit));
    if (HasFailure()) return;
  }
}

// Every byte value at every place of a block: only NUL, LF, ']', '<' and
// '/' stop the skip.
TEST_P(ScanTest, StopsOnlyAtTheBytesThatNeedALook) {
  alignas(64) char aBuffer[200];
  for (int nByte = 0; nByte < 256; ++nByte) {
    const char c = static_cast<char>(nByte);
    const bool bStops = c == '\0' || c == '\n' || c == ']' || c == '<' || c == '/';
    for (int nAt = 0; nAt < 130; ++nAt) {
      std::memset(aBuffer, 'q', sizeof aBuffer);
      aBuffer[sizeof aBuffer - 1] = '\0';
      aBuffer[3 + nAt] = c;
      const char* p = GetParam().skip(aBuffer + 3);
      ASSERT_EQ(p - aBuffer, bStops ? 3 + nAt : static_cast<long>(sizeof aBuffer - 1)) << "byte " << nByte << " at " << nAt;
    }
  }
}

// A text that ends on the last byte of a page, or starts on the first,
// with an inaccessible page beside it: the scan reads nothing beyond.
TEST_P(ScanTest, StaysWithinThePagesOfTheText) {
  const std::size_t nPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char* pMap = static_cast<char*>(::mmap(nullptr, 3 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pMap, MAP_FAILED);
  ASSERT_EQ(::mprotect(pMap, nPage, PROT_NONE), 0);
  ASSERT_EQ(::mprotect(pMap + 2 * nPage, nPage, PROT_NONE), 0);
  char* pPage = pMap + nPage;
  for (std::size_t nSize : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{100}, nPage - 1}) {
    std::memset(pPage, 'q', nPage);
    char* pEnd = pPage + nPage - 1;  // the NUL is the page's last byte
    *pEnd = '\0';
    expectScan(GetParam().skip, pEnd - nSize, 0, expectedScan(std::string(nSize, 'q'), 0));
    pPage[nSize] = '\0';  // the text starts the page
    expectScan(GetParam().skip, pPage, 0, expectedScan(std::string(nSize, 'q'), 0));
  }
  ::munmap(pMap, 3 * nPage);
}

INSTANTIATE_TEST_SUITE_P(EachSkip, ScanTest, ::testing::ValuesIn(supportedSkips()),
                         [](const auto& skip) { return std::string(skip.param.pName); });

}  // namespace
}  // namespace chatwarden
