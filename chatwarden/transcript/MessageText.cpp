#include "transcript/MessageText.h"

#include <cstring>

namespace chatwarden {
namespace {

using Block = unsigned char __attribute__((vector_size(16)));

// The bytes of a 16-byte block that need a look (NUL, LF, ']', '<' or
// '/') as 0xFF, the others as 0.
inline Block marks(Block v) { return (v == 0) | (v == '\n') | (v == ']') | (v == '<') | (v == '/'); }

inline bool any(Block m) {
  std::uint64_t a[2];
  std::memcpy(a, &m, sizeof a);
  return (a[0] | a[1]) != 0;
}

inline bool interesting(Block v) { return any(marks(v)); }

// Whether 64 aligned bytes hold a byte that needs a look.
__attribute__((no_sanitize_address)) inline bool interesting64(const Block* p) { return any(marks(p[0]) | marks(p[1]) | marks(p[2]) | marks(p[3])); }

bool startsWith(const char* p, const char* pWord) {
  // Stops at the text's NUL, which never equals a letter of the word.
  for (; *pWord; ++p, ++pWord)
    if (*p != *pWord) return false;
  return true;
}

}  // namespace

// Reads whole aligned blocks, which may run past the terminating NUL but
// never past the page that holds it; the sanitizer cannot know that.
__attribute__((no_sanitize_address)) void scanMessage(const char* pText, std::int64_t nSpanLimit,
                                                      MessageText& out) {
  out.vMarks.clear();
  out.nSpanOpen = 0;
  out.nSpanClose = 0;
  if (!pText) {
    out.sText = {};
    return;
  }
  const char* p = pText;
  for (;;) {
    // Runs of ordinary bytes are skipped a block at a time.
    if ((reinterpret_cast<std::uintptr_t>(p) & 15) == 0) {
      // Four blocks at a time while they stay within one page, so a read
      // never reaches a page the text does not touch.
      while ((reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 64 &&
             !interesting64(reinterpret_cast<const Block*>(p)))
        p += 64;
      while (!interesting(*reinterpret_cast<const Block*>(p))) p += 16;
    }
    const char c = *p;
    if (c == '\0') break;
    const std::int64_t nPos = p - pText;
    if (c == '\n') {
      out.vMarks.push_back({static_cast<std::uint32_t>(nPos), false});
    } else if (c == ']') {
      if (p[1] == ']' && p[2] == '>') {
        out.vMarks.push_back({static_cast<std::uint32_t>(nPos), true});
        p += 3;
        continue;
      }
    } else if (nPos < nSpanLimit) {
      if (c == '<' && startsWith(p + 1, "span")) ++out.nSpanOpen;
      else if (c == '/' && startsWith(p + 1, "span")) ++out.nSpanClose;
    }
    ++p;
  }
  out.sText = std::string_view(pText, static_cast<std::size_t>(p - pText));
}

void RecordPieces::closeOwn() {
  if (m_sOwn.size() > m_nOwnStart) m_vSegments.push_back({nullptr, m_nOwnStart, m_sOwn.size() - m_nOwnStart});
  m_nOwnStart = m_sOwn.size();
}

void RecordPieces::addExternal(std::string_view s) {
  if (s.empty()) return;
  // Short runs are cheaper copied than written as a piece of their own.
  if (s.size() < 256) {
    m_sOwn.append(s);
    return;
  }
  closeOwn();
  m_vSegments.push_back({s.data(), 0, s.size()});
}

void RecordPieces::addMarked(const MessageText& text, bool bCData) {
  std::size_t nFrom = 0;
  for (const MessageText::Mark& mark : text.vMarks) {
    if (mark.bCDataEnd && !bCData) continue;  // plain text keeps "]]>" as it is
    addExternal(text.sText.substr(nFrom, mark.nPos - nFrom));
    if (mark.bCDataEnd) {
      m_sOwn += "]]]]><![CDATA[>";
      nFrom = mark.nPos + 3;
    } else {
      m_sOwn += "\r\n";
      nFrom = mark.nPos + 1;
    }
  }
  addExternal(text.sText.substr(nFrom));
}

void RecordPieces::addTextMode(const MessageText& text) { addMarked(text, false); }
void RecordPieces::addCData(const MessageText& text) { addMarked(text, true); }

const std::vector<win::ConstBuffer>& RecordPieces::pieces() {
  closeOwn();
  m_vPieces.clear();
  // A text of many short lines would need many pieces: one buffer is then
  // cheaper, and the record still goes out in one write.
  if (m_vSegments.size() > kMaxPieces) {
    m_sFlat.clear();
    for (const Segment& s : m_vSegments)
      m_sFlat.append(s.pExternal ? s.pExternal : m_sOwn.data() + s.nOffset, s.nSize);
    m_vPieces.push_back({m_sFlat.data(), m_sFlat.size()});
    return m_vPieces;
  }
  for (const Segment& s : m_vSegments)
    m_vPieces.push_back({s.pExternal ? s.pExternal : m_sOwn.data() + s.nOffset, s.nSize});
  return m_vPieces;
}

void RecordPieces::clear() {
  m_sOwn.clear();
  m_nOwnStart = 0;
  m_vSegments.clear();
  m_vPieces.clear();
}

}  // namespace chatwarden
