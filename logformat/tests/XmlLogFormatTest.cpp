// Escaping of attribute values, checked against a byte-by-byte reference at
// every position around the 16-byte steps the writer skips in.
#include <gtest/gtest.h>

#include <string>

#include "XmlLogFormat.h"

namespace logformat {
namespace {

std::string reference(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      case '\n': r += "\r\n"; break;
      default: r += c;
    }
  }
  return r;
}

TEST(EscapeXmlValue, EverySpecialByteAtEveryPositionOfShortAndLongValues) {
  for (std::size_t nLength : {1u, 15u, 16u, 17u, 31u, 33u, 70u}) {
    for (char cSpecial : std::string("&<>\"'\n")) {
      for (std::size_t nPos = 0; nPos < nLength; ++nPos) {
        std::string s(nLength, 'x');
        s[nPos] = cSpecial;
        if (nPos + 17 < nLength) s[nPos + 17] = '&';  // a second one a block later
        ASSERT_EQ(escapeXmlValue(s), reference(s)) << "length " << nLength << " at " << nPos;
      }
    }
  }
  EXPECT_EQ(escapeXmlValue(""), "");
  const std::string sBytes("CN=J\xC3\xBCrgen \x01\x7F\xFF/O=Acme", 20);
  EXPECT_EQ(escapeXmlValue(sBytes), sBytes) << "other bytes are copied as they are";
}

}  // namespace
}  // namespace logformat
