#include "XmlLogFormat.h"

#include <cstdint>
#include <cstring>

namespace logformat {

namespace {

// The bytes an attribute value cannot hold as they are.
struct SpecialBytes {
  bool a[256] = {};
  constexpr SpecialBytes() {
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\n'}) a[c] = true;
  }
};
constexpr SpecialBytes kSpecial;

using Block = unsigned char __attribute__((vector_size(16), aligned(1)));

// Whether 16 bytes hold one of the special bytes.
inline bool holdsSpecial(const char* p) {
  Block v;
  std::memcpy(&v, p, sizeof v);
  const Block m = (v == '&') | (v == '<') | (v == '>') | (v == '"') | (v == '\'') | (v == '\n');
  std::uint64_t a[2];
  std::memcpy(a, &m, sizeof a);
  return (a[0] | a[1]) != 0;
}

}  // namespace

void appendEscapedXmlValue(std::string& sOut, std::string_view sText) {
  // One pass: runs without special bytes are skipped 16 bytes at a time and
  // copied in one go; a line feed is written the way a text stream writes it.
  const char* p = sText.data();
  const char* const pEnd = p + sText.size();
  const char* pRun = p;
  while (p != pEnd) {
    if (pEnd - p >= 16 && !holdsSpecial(p)) {
      p += 16;
      continue;
    }
    if (!kSpecial.a[static_cast<unsigned char>(*p)]) {
      ++p;
      continue;
    }
    sOut.append(pRun, static_cast<std::size_t>(p - pRun));
    switch (*p) {
      case '&': sOut += "&amp;"; break;
      case '<': sOut += "&lt;"; break;
      case '>': sOut += "&gt;"; break;
      case '"': sOut += "&quot;"; break;
      case '\'': sOut += "&apos;"; break;
      default: sOut += "\r\n"; break;
    }
    pRun = ++p;
  }
  sOut.append(pRun, static_cast<std::size_t>(pEnd - pRun));
}

std::string escapeXmlValue(std::string_view sText) {
  std::string s;
  s.reserve(sText.size());
  appendEscapedXmlValue(s, sText);
  return s;
}

void appendCDataText(std::string& sOut, std::string_view sText) {
  constexpr std::string_view kEnd = "]]>";
  std::size_t nFrom = 0;
  for (std::size_t n = sText.find(kEnd); n != std::string_view::npos; n = sText.find(kEnd, nFrom)) {
    appendTextMode(sOut, sText.substr(nFrom, n - nFrom));
    sOut += "]]]]><![CDATA[>";
    nFrom = n + kEnd.size();
  }
  appendTextMode(sOut, sText.substr(nFrom));
}

std::string prepareCDataText(std::string_view sText) {
  std::string s;
  s.reserve(sText.size());
  appendCDataText(s, sText);
  return s;
}

void appendTextMode(std::string& sOut, std::string_view sText) {
  std::size_t nFrom = 0;
  for (std::size_t n = sText.find('\n'); n != std::string_view::npos; n = sText.find('\n', nFrom)) {
    sOut.append(sText.substr(nFrom, n - nFrom));
    sOut += "\r\n";
    nFrom = n + 1;
  }
  sOut.append(sText.substr(nFrom));
}

}  // namespace logformat
