/*
 * Tests the UUID and clock pieces: formatting 16 raw bytes as a version 4, variant 1 UUID, the
 * uniqueness and shape of the system UUID source, and a fake clock that moves only through advance
 * or set. The last test shows that a reference from systemClock, taken once, reads whatever clock
 * setProcessClock installs, and the machine clock again after it is reset with nullptr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "FakeClock.h"
#include "TestSupport.h"
#include "win/ProcessHooks.h"
#include "win/Uuid.h"

namespace win {
namespace {

TEST(Uuid, FormatsVersion4Variant1InLowerCase) {
  const unsigned char aOnes[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const unsigned char aZeros[16] = {};
  const unsigned char aCount[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // The 13th hex digit is always 4, and the 17th keeps its low bits with the top two forced to 10:
  // ff gives bf, 00 gives 80, and 88 stays 88.
  EXPECT_EQ(formatUuidV4(aOnes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(formatUuidV4(aZeros), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(formatUuidV4(aCount), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, SystemSourceGivesDistinctWellFormedUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = systemUuidSource().newUuid();
    EXPECT_TRUE(testsupport::hasShape(s, testsupport::kGuidShape)) << s;
    // Index 19 is the first digit of the fourth group, which variant 1 limits to 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
    seen.insert(s);
  }
  // 200 distinct entries in the set means no UUID repeated.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Clock, FakeClockMovesOnlyWhenToldAndReadsAsUtc) {
  FakeClock clock;
  const std::time_t t0 = clock.now();
  EXPECT_EQ(clock.now(), t0);
  std::tm tm = clock.localTime(t0);
  EXPECT_EQ(tm.tm_year + 1900, 2025);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  EXPECT_EQ(tm.tm_mday, 11);
  EXPECT_EQ(tm.tm_hour, 11);
  EXPECT_EQ(tm.tm_min, 0);
  // 13 h 1 min 1 s after 11:00:00 is 00:01:01 on the next day.
  clock.advance(13 * 3600 + 61);  // across midnight
  tm = clock.localTime(clock.now());
  EXPECT_EQ(tm.tm_mday, 12);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_min, 1);
  EXPECT_EQ(tm.tm_sec, 1);
  clock.set(0);
  // tm_year counts from 1900, so 70 at time 0 confirms the reading is UTC with no zone offset.
  EXPECT_EQ(clock.localTime(clock.now()).tm_year, 70);
}

TEST(Clock, ProcessClockFollowsTheClockPutInPlace) {
  IClock& clock = systemClock();  // kept, as components keep it
  FakeClock fake(86400);
  setProcessClock(&fake);
  const std::time_t tFaked = clock.now();
  fake.advance(61);
  const std::time_t tMoved = clock.now();
  // Resetting to nullptr restores the machine clock. The one-second tolerance covers a tick
  // between the two reads.
  setProcessClock(nullptr);
  EXPECT_EQ(tFaked, 86400);
  EXPECT_EQ(tMoved, 86400 + 61);
  EXPECT_LE(std::abs(clock.now() - machineClock().now()), 1);
}

}  // namespace
}  // namespace win
