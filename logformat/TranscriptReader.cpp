/*
 * Reads a clear log file into a TranscriptDocument and finds where an unfinished file's whole
 * records end. scan walks the raw bytes once with a small state machine. For readTranscript it
 * rewrites every control or non-ASCII byte, and each CR LF inside a value, as a private-use
 * character that libxml2 keeps; for wholeRecordsLength it records the end offset of each complete
 * child of the root. readTranscript parses the rewritten text, and attribute and content undo the
 * rewrite with restoreBytes on every value they return. closeUnfinished cuts the file at
 * wholeRecordsLength and appends the completion lines.
 */
#include "TranscriptReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

#include "XmlLogFormat.h"
#include "XmlNodeName.h"

namespace logformat {
namespace {

// A byte the parser would change or refuse travels as the private-use
// character U+E000 + byte and is put back after parsing. The input never
// holds such a character itself: every byte from 0x80 up travels this way.
constexpr unsigned kCarrier = 0xE000;

// Writes U+E000 + c as three-byte UTF-8: for c = 0xFF, nCode is 0xE0FF and the bytes are EE 83 BF.
void appendCarried(std::string& sOut, unsigned char c) {
  const unsigned nCode = kCarrier + c;
  sOut += static_cast<char>(0xE0 | (nCode >> 12));
  sOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
  sOut += static_cast<char>(0x80 | (nCode & 0x3F));
}

// The parser's UTF-8 text with every carried byte put back.
std::string restoreBytes(const char* p) {
  std::string s;
  if (!p) return s;
  const std::size_t n = std::strlen(p);
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    // A lead byte 0xEE followed by 0x80-0x83 encodes U+E000-U+E0FF, the carried range; the code
    // point minus kCarrier is the original byte, so EE 83 BF gives 0xFF. Every other sequence is
    // copied through byte by byte.
    if (c == 0xEE && i + 2 < n + 0 && (static_cast<unsigned char>(p[i + 1]) & 0xFC) == 0x80) {
      const unsigned nCode = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(p[i + 1]) & 0x3F) << 6) |
                             (static_cast<unsigned char>(p[i + 2]) & 0x3F);
      s += static_cast<char>(nCode - kCarrier);
      i += 2;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

enum class State { Text, Tag, Value, CData, Comment, Instruction };

// compare clips at the end of S, so a match cut short by the end of the file fails.
bool startsAt(const std::string& s, std::size_t i, const char* pWhat) {
  return s.compare(i, std::strlen(pWhat), pWhat) == 0;
}

// One pass over the file: the text for the parser (when pOut is given) and
// the end of every whole element below the root (when pEnds is given).
void scan(const std::string& sXml, std::string* pOut, std::vector<std::size_t>* pEnds) {
  State eState = State::Text;
  char cQuote = 0;
  int nDepth = 0;
  bool bEndTag = false;
  char cLast = 0;  // last non-blank byte inside the current tag
  const std::size_t n = sXml.size();
  // A carried byte grows from one byte to three, hence the extra room.
  if (pOut) pOut->reserve(n + n / 8);
  auto copy = [&](char c) {
    if (pOut) *pOut += c;
  };
  auto carry = [&](unsigned char c) {
    if (pOut) appendCarried(*pOut, c);
  };
  // A byte of a value or a text: CR LF (a line feed as written) and every
  // byte the parser would change travel carried. Returns the bytes used.
  auto valueByte = [&](std::size_t i) -> std::size_t {
    const auto u = static_cast<unsigned char>(sXml[i]);
    // The pair becomes one carried LF, so the parser's line-end and attribute normalization cannot
    // touch it; after restoreBytes it reads back as a single LF.
    if (u == '\r' && i + 1 < n && sXml[i + 1] == '\n') {
      carry('\n');
      return 2;
    }
    if (u < 0x20 || u >= 0x7F) carry(u);
    else copy(sXml[i]);
    return 1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = sXml[i];
    const auto u = static_cast<unsigned char>(c);
    switch (eState) {
      case State::Text:
        if (c == '<') {
          if (startsAt(sXml, i, "<![CDATA[")) {
            eState = State::CData;
            if (pOut) pOut->append("<![CDATA[");
            // Skips the rest of the opener, and the loop's ++i moves past its last byte: 9 bytes
            // for CDATA, 4 for a comment, 2 for '<?'.
            i += 8;
          } else if (startsAt(sXml, i, "<!--")) {
            eState = State::Comment;
            if (pOut) pOut->append("<!--");
            i += 3;
          } else if (startsAt(sXml, i, "<?")) {
            eState = State::Instruction;
            if (pOut) pOut->append("<?");
            i += 1;
          } else {
            eState = State::Tag;
            bEndTag = i + 1 < n && sXml[i + 1] == '/';
            cLast = 0;
            copy(c);
          }
        } else if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
          copy(c);
        } else if (u < 0x20 || u >= 0x7F) {
          carry(u);
        } else {
          copy(c);
        }
        break;
      case State::Tag:
        if (c == '"' || c == '\'') {
          eState = State::Value;
          cQuote = c;
          copy(c);
        } else if (c == '>') {
          copy(c);
          eState = State::Text;
          if (bEndTag) {
            --nDepth;
          } else if (cLast != '/') {
            ++nDepth;
            break;
          }
          // Depth is back at 1 after an end tag or an empty-element tag, so a whole child of the
          // root ends here, its CR LF counted. The root's start tag only raises the depth, and its
          // end tag drops it to 0, so neither is recorded. For example, <log>, <ibm:im>, </ibm:im>
          // take the depth to 1, 2, 1, and the end of </ibm:im> is recorded.
          if (nDepth == 1 && pEnds) {
            std::size_t nEnd = i + 1;
            if (startsAt(sXml, nEnd, "\r\n")) nEnd += 2;
            pEnds->push_back(nEnd);
          }
        } else {
          // cLast lets '>' tell '/>' from a plain start tag; a closing quote also sets it, so a
          // '/' inside a value never counts.
          if (c != ' ') cLast = c;
          copy(c);
        }
        break;
      case State::Value:
        if (c == cQuote) {
          eState = State::Tag;
          cLast = c;
          copy(c);
        } else {
          i += valueByte(i) - 1;
        }
        break;
      case State::CData:
      case State::Comment:
      case State::Instruction: {
        const char* pEnd = eState == State::CData ? "]]>" : eState == State::Comment ? "-->" : "?>";
        if (startsAt(sXml, i, pEnd)) {
          if (pOut) pOut->append(pEnd);
          i += std::strlen(pEnd) - 1;
          eState = State::Text;
        } else if (eState == State::Instruction) {
          copy(c);
        } else {
          i += valueByte(i) - 1;
        }
        break;
      }
    }
  }
}

// Every value passes through restoreBytes so that carried bytes come back; a missing attribute
// reads as empty.
std::string attribute(xmlNodePtr p, const char* pName) {
  xmlChar* pValue = xmlGetProp(p, BAD_CAST pName);
  if (!pValue) return {};
  std::string s = restoreBytes(reinterpret_cast<const char*>(pValue));
  xmlFree(pValue);
  return s;
}

bool hasAttribute(xmlNodePtr p, const char* pName) { return xmlHasProp(p, BAD_CAST pName) != nullptr; }

std::string content(xmlNodePtr p) {
  xmlChar* pValue = xmlNodeGetContent(p);
  if (!pValue) return {};
  std::string s = restoreBytes(reinterpret_cast<const char*>(pValue));
  xmlFree(pValue);
  return s;
}

// Accepts only lowercase hex digits, with hyphens at offsets 8, 13, 18 and 23: 36 bytes in all.
bool isGuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool bHyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (bHyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// At most 19 digits keeps n * 10 + 9 below 2^64. An empty string or any non-digit fails.
bool readNumber(const std::string& s, std::uint64_t& n) {
  if (s.empty() || s.size() > 19) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

struct DocFree {
  void operator()(xmlDocPtr p) const { xmlFreeDoc(p); }
};

}  // namespace

bool readTranscript(const std::string& sXml, TranscriptDocument& doc, std::string& sError) {
  doc = TranscriptDocument{};
  std::string sClean;
  scan(sXml, &sClean, nullptr);
  const int nFlags =
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE | XML_PARSE_RECOVER;
  // RECOVER lets a damaged file still give a tree, NONET keeps the parser off the network, and
  // errors and warnings are not printed.
  std::unique_ptr<xmlDoc, DocFree> pDoc(
      xmlReadMemory(sClean.data(), static_cast<int>(sClean.size()), "transcript.xml", "UTF-8", nFlags));
  xmlNodePtr pRoot = pDoc ? xmlDocGetRootElement(pDoc.get()) : nullptr;
  // qualifiedName gives the bare "log" only for the default format namespace, so a root in any
  // other namespace fails.
  if (!pRoot || qualifiedName(pRoot) != "log") {
    sError = "not a transcript: no log element";
    return false;
  }
  bool bFile = false;
  for (xmlNodePtr p = pRoot->children; p; p = p->next) {
    if (p->type != XML_ELEMENT_NODE) continue;
    const std::string sName = qualifiedName(p);
    if (sName == "ibm:file") {
      // Only the first ibm:file counts; later ones are skipped.
      if (bFile) continue;
      bFile = true;
      doc.sGuid = attribute(p, "guid");
      std::uint64_t nPart = 0;
      // A part number above 1000000 also fails, which keeps the cast to int in range.
      if (!readNumber(attribute(p, "part"), nPart) || nPart > 1000000) {
        sError = "ibm:file has no part number";
        return false;
      }
      doc.nPart = static_cast<int>(nPart);
      doc.bFileTransfer = hasAttribute(p, "session");
      doc.sSession = attribute(p, "session");
    } else if (sName == "ibm:crypto") {
      // An encrypted part has to go through decryptTranscript first.
      sError = "the part is encrypted";
      return false;
    } else if (sName == "ibm:state") {
      LogRecord r;
      const std::string sEvent = attribute(p, "event");
      // Other events are skipped without adding a record.
      if (sEvent != "joined" && sEvent != "left") continue;
      r.eKind = sEvent == "joined" ? LogRecord::Kind::Joined : LogRecord::Kind::Left;
      r.sDate = attribute(p, "date");
      r.sFrom = attribute(p, "un");
      r.sEntity = attribute(p, "entity");
      r.sScope = attribute(p, "sn");
      r.sScopeType = attribute(p, "scope");
      doc.vRecords.push_back(std::move(r));
    } else if (sName == "ibm:im") {
      LogRecord r;
      r.sDate = attribute(p, "date");
      bool bBody = false;
      for (xmlNodePtr c = p->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string sChild = qualifiedName(c);
        if (sChild == "from") {
          r.sFrom = attribute(c, "un");
        } else if (sChild == "to") {
          r.sTo = attribute(c, "un");
        } else if (sChild == "txt") {
          r.eKind = LogRecord::Kind::Message;
          r.sText = content(c);
          bBody = true;
        } else if (sChild == "filetransfer") {
          r.eKind = LogRecord::Kind::FileTransfer;
          r.sFile = attribute(c, "name");
          r.sCopyPath = attribute(c, "file");
          readNumber(attribute(c, "size"), r.nSize);
          bBody = true;
        }
      }
      // An im element with neither a txt nor a filetransfer child adds nothing; with both, the
      // later child sets the kind.
      if (bBody) doc.vRecords.push_back(std::move(r));
    } else if (sName == "ibm:image") {
      LogRecord r;
      r.eKind = LogRecord::Kind::Image;
      r.sFile = attribute(p, "file");
      readNumber(attribute(p, "size"), r.nSize);
      doc.vRecords.push_back(std::move(r));
    } else if (sName == "ibm:log") {
      doc.bHasCompletion = true;
      doc.bComplete = attribute(p, "complete") == "true";
    }
  }
  if (!bFile) {
    sError = "not a transcript: no ibm:file line";
    return false;
  }
  // A missing guid attribute reads as empty and fails here.
  if (!isGuid(doc.sGuid)) {
    sError = "ibm:file guid '" + doc.sGuid + "' is not a GUID";
    return false;
  }
  return true;
}

std::size_t wholeRecordsLength(const std::string& sXml) {
  std::vector<std::size_t> vEnds;
  scan(sXml, nullptr, &vEnds);
  // The head is the ibm:file line and, in an encrypted part, ibm:crypto.
  const bool bEncrypted = sXml.find("<ibm:crypto ") != std::string::npos;
  const std::size_t nHead = bEncrypted ? 2 : 1;
  // Returns 0 when there are fewer whole children than the head needs. Otherwise it returns the
  // end of the last whole one, so a record cut off by a crash falls outside. For example, an
  // ibm:file line followed by half an ibm:im gives the end of the ibm:file line, its CR LF
  // included.
  if (vEnds.size() < nHead) return 0;
  return vEnds.back();
}

std::string closeUnfinished(const std::string& sXml) {
  const std::size_t nLength = wholeRecordsLength(sXml);
  if (nLength == 0) return {};
  std::string s = sXml.substr(0, nLength);
  // The cut usually ends in the CR LF that scan counted; one is added only when the last whole
  // record had none after it.
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0) s += "\r\n";
  // Marks the part incomplete and closes the root so that readTranscript can parse the result.
  s += "<ibm:log complete=\"false\"/>\r\n</log>\r\n";
  return s;
}

}  // namespace logformat
