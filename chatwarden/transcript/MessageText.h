// A message text, read once: its length, where it needs changing in the
// transcripts (line feeds become CR LF, "]]>" is split for the CDATA
// section) and how many rich-text span tags it opens and closes. Records
// are then assembled from pieces that point into the host's text, so a
// large message is neither scanned again nor copied before its write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/FileSystem.h"

namespace chatwarden {

struct MessageText {
  std::string_view sText;  // up to the terminating NUL
  // Positions of '\n' and of the first byte of each "]]>", in order; the
  // kind tells which (an LF, or a CDATA end).
  struct Mark {
    std::uint32_t nPos;
    bool bCDataEnd;
  };
  std::vector<Mark> vMarks;
  // "<span" and "/span" beginning before the host's length.
  int nSpanOpen = 0;
  int nSpanClose = 0;
};

// Reads the NUL-terminated TEXT once. NSPANLIMIT bounds where span tags are
// counted (the host's length; tags from there on are not counted).
void scanMessage(const char* pText, std::int64_t nSpanLimit, MessageText& out);

// How the scan skips bytes that need no look: P moves to the first NUL, LF,
// ']', '<' or '/'. One per instruction set; the widest this processor has
// is used. Tests run the same texts through each.
using SkipOrdinary = const char* (*)(const char* p);
struct NamedSkip {
  const char* pName;
  SkipOrdinary skip;
};
// Widest first; "bytes" (a byte at a time) is always there.
const std::vector<NamedSkip>& supportedSkips();
void scanMessageWith(SkipOrdinary skip, const char* pText, std::int64_t nSpanLimit, MessageText& out);

// A record assembled from bytes of its own and pieces of a message text.
class RecordPieces {
 public:
  // Appends bytes of the record's own.
  void add(std::string_view s) { m_sOwn.append(s); }
  void add(char c) { m_sOwn.push_back(c); }
  std::string& own() { return m_sOwn; }
  // Appends bytes that stay where they are (the host's text).
  void addExternal(std::string_view s);
  // The message text as the plain-text transcript holds it (LF as CR LF).
  void addTextMode(const MessageText& text);
  // The message text as a CDATA body ("]]>" split, LF as CR LF).
  void addCData(const MessageText& text);
  // The pieces, ready for one write; valid until the next change.
  const std::vector<win::ConstBuffer>& pieces();
  void clear();

 private:
  void addMarked(const MessageText& text, bool bCData);
  struct Segment {
    const char* pExternal;  // null: m_sOwn[nOffset, nOffset + nSize)
    std::size_t nOffset;
    std::size_t nSize;
  };
  void closeOwn();
  std::string m_sOwn;
  std::size_t m_nOwnStart = 0;  // own bytes not yet in a segment start here
  std::vector<Segment> m_vSegments;
  std::vector<win::ConstBuffer> m_vPieces;
  std::string m_sFlat;
  static constexpr std::size_t kMaxPieces = 32;
};

}  // namespace chatwarden
