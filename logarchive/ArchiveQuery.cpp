/*
 * Answers the archive's queries over chat and file-transfer documents. search builds hits either
 * from the Chats and Transfers views, when no text is given, or from full-text matches grouped per
 * note. It filters them by start range and participant pattern, then sorts them newest first and
 * cuts them to the limit. transcriptText renders one note as readable text, and exportEml reuses
 * it as its mail body; exportJson writes the same note's items, events and attachment digests as
 * JSON. verifyArchive walks the documents of the two forms and re-hashes every source file
 * recorded as attached. Every note opened here is closed before its function moves on.
 */
#include "ArchiveQuery.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "notes/NotesHelpers.h"

namespace logarchive {

using namespace notes;

namespace {

// Zero-based index of the text among an event's stored entries (kind, part, date, from, to, text,
// ...), used to cut the text out of a match that covers the whole joined list.
constexpr std::size_t kTextEntry = 5;  // the text's place among an event's entries

// True when the nCount characters from nFrom are all ASCII digits; false when the range runs past
// the end, so fixed positions of a string of unchecked length can be tested.
bool isDigits(const std::string& s, std::size_t nFrom, std::size_t nCount) {
  if (nFrom + nCount > s.size()) return false;
  for (std::size_t i = nFrom; i < nFrom + nCount; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The text of entry nEntry of a joined, marked list: the marks that fall
// inside it are kept.
std::string markedEntry(const std::string& sMarked, const std::vector<std::string>& vEntries, std::size_t nEntry) {
  // Start of the entry in the joined text: each earlier entry plus its one-character separator.
  // Entries "ab", "cde", "f" with nEntry 1 give nFrom 3 and nTo 6.
  std::size_t nFrom = 0;
  for (std::size_t i = 0; i < nEntry && i < vEntries.size(); ++i) nFrom += vEntries[i].size() + 1;
  const std::size_t nTo = nFrom + (nEntry < vEntries.size() ? vEntries[nEntry].size() : 0);
  std::string sOut;
  std::size_t nPlain = 0;
  // nPlain counts only unmarked characters, so its positions line up with the entries as stored.
  for (char c : sMarked) {
    if (c == FT_MARK_START || c == FT_MARK_END) {
      // A mark at nPlain == nTo is kept, so an end mark right after the entry's last character
      // still closes the marked words.
      if (nPlain >= nFrom && nPlain <= nTo) sOut += c == FT_MARK_START ? kMarkStart : kMarkEnd;
      continue;
    }
    if (nPlain >= nFrom && nPlain < nTo) sOut += c;
    ++nPlain;
  }
  return sOut;
}

// Turns the index's mark characters into the printable kMarkStart and kMarkEnd and leaves every
// other character as it is.
std::string replaceMarks(const std::string& s) {
  std::string sOut;
  for (char c : s) {
    if (c == FT_MARK_START) sOut += kMarkStart;
    else if (c == FT_MARK_END) sOut += kMarkEnd;
    else sOut += c;
  }
  return sOut;
}

bool inRange(const SearchOptions& o, const std::string& sStarted) {
  // Stamps share the fixed form %Y%m%dT%H%M%S, so string comparison orders them by time; an empty
  // Started sorts before any non-empty sSince and is dropped then.
  if (!o.sSince.empty() && sStarted < o.sSince) return false;
  if (!o.sUntil.empty() && sStarted > o.sUntil) return false;
  return true;
}

bool anyParticipant(const SearchOptions& o, const std::vector<std::string>& v) {
  // With no pattern every document passes; otherwise one matching participant is enough.
  if (o.sUser.empty()) return true;
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return matchNamePattern(s, o.sUser); });
}

void sortAndLimit(std::vector<SearchHit>* pHits, std::size_t nLimit) {
  std::stable_sort(pHits->begin(), pHits->end(), [](const SearchHit& a, const SearchHit& b) {
    // Newest start stamp first, with a higher note ID first between equal stamps; a limit of 0
    // keeps all hits.
    return a.sStarted != b.sStarted ? a.sStarted > b.sStarted : a.noteId > b.noteId;
  });
  if (nLimit && pHits->size() > nLimit) pHits->resize(nLimit);
}

}  // namespace

bool parseDateOption(const std::string& s, bool bEnd, std::string* pStamp) {
  // Only 10 or 19 characters are accepted. "2026-03-05" gives "20260305T000000", or
  // "20260305T235959" with bEnd; "2026-03-05T08:15:00" gives "20260305T081500" whatever bEnd is.
  if (s.size() != 10 && s.size() != 19) return false;
  if (!isDigits(s, 0, 4) || s[4] != '-' || !isDigits(s, 5, 2) || s[7] != '-' || !isDigits(s, 8, 2)) return false;
  const int nMonth = std::stoi(s.substr(5, 2)), nDay = std::stoi(s.substr(8, 2));
  if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31) return false;
  // A date alone takes the first or last second of the day; a given time replaces it below.
  std::string sTime = bEnd ? "235959" : "000000";
  if (s.size() == 19) {
    if (s[10] != 'T' || !isDigits(s, 11, 2) || s[13] != ':' || !isDigits(s, 14, 2) || s[16] != ':' ||
        !isDigits(s, 17, 2))
      return false;
    if (std::stoi(s.substr(11, 2)) > 23 || std::stoi(s.substr(14, 2)) > 59 || std::stoi(s.substr(17, 2)) > 59)
      return false;
    sTime = s.substr(11, 2) + s.substr(14, 2) + s.substr(17, 2);
  }
  *pStamp = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "T" + sTime;
  return true;
}

// On a mismatch after a "*", the star is retried so that it absorbs one more name character
// (nMark). Example: "Ann Lee" against "*lee" first records the star at 0, then slides nMark until
// n is 4, where "lee" matches to the end.
bool matchNamePattern(const std::string& sName, const std::string& sPattern) {
  // Iterative match with backtracking to the last "*".
  std::size_t n = 0, p = 0, nStar = std::string::npos, nMark = 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  while (n < sName.size()) {
    if (p < sPattern.size() && sPattern[p] != '*' && lower(sPattern[p]) == lower(sName[n])) {
      ++n;
      ++p;
    } else if (p < sPattern.size() && sPattern[p] == '*') {
      nStar = p++;
      nMark = n;
    } else if (nStar != std::string::npos) {
      p = nStar + 1;
      n = ++nMark;
    } else {
      return false;
    }
  }
  while (p < sPattern.size() && sPattern[p] == '*') ++p;
  return p == sPattern.size();
}

// Scans the whole GUID view; it returns 0 both when the view cannot be read and when no GUID
// equals sGuid exactly.
NOTEID findByGuid(INotesApi& api, DBHANDLE hDb, const std::string& sGuid) {
  std::vector<ViewEntry> v;
  if (!readViewEntries(api, hDb, kGuidView, {item::kGuid}, &v)) return 0;
  for (const ViewEntry& e : v)
    if (e.vValues[0] == sGuid) return e.noteId;
  return 0;
}

// Both branches clear pHits first, apply the same range and participant filters, and end with
// sortAndLimit.
bool search(INotesApi& api, DBHANDLE hDb, const SearchOptions& o, std::vector<SearchHit>* pHits, std::string* pError) {
  pHits->clear();
  // Without text, hits come from the views' summary values alone, and no note is opened.
  if (o.sText.empty()) {
    std::vector<ViewEntry> vChats, vTransfers;
    if (!readViewEntries(api, hDb, kChatsView, {item::kStarted, item::kParticipants, item::kGuid}, &vChats) ||
        !readViewEntries(api, hDb, kTransfersView,
                         {item::kStarted, item::kParticipants, item::kGuid, item::kFileName}, &vTransfers)) {
      *pError = "the log database has no views Chats and Transfers";
      return false;
    }
    // vValues follows the items asked for: 0 Started, 2 GUID, and 3 FileName only in Transfers.
    // Participants, index 1, is taken whole from vLists.
    for (const auto* pView : {&vChats, &vTransfers}) {
      for (const ViewEntry& e : *pView) {
        if (!inRange(o, e.vValues[0]) || !anyParticipant(o, e.vLists[1])) continue;
        SearchHit h;
        h.noteId = e.noteId;
        h.bTransfer = pView == &vTransfers;
        h.sStarted = e.vValues[0];
        h.vParticipants = e.vLists[1];
        h.sGuid = e.vValues[2];
        if (h.bTransfer) h.sFileName = e.vValues[3];
        pHits->push_back(std::move(h));
      }
    }
    sortAndLimit(pHits, o.nLimit);
    return true;
  }
  std::vector<FT_MATCH> vMatches;
  // One call returns every match, each naming its note, its item and the item's text with mark
  // characters.
  const STATUS s = api.FTSearch(hDb, o.sText.c_str(), 0, &vMatches);
  if (s == ERR_FT_NOT_INDEXED) {
    *pError = "the log database has no full-text index yet (set LogFileUpdateFTIndex to 1, or run prlarchive index)";
    return false;
  }
  if (s != NOERROR) {
    *pError = "the search failed: " + statusText(api, s);
    return false;
  }
  // The first matching message of each document; other items (names,
  // file names) count when no message matched.
  std::map<NOTEID, std::vector<const FT_MATCH*>> mByNote;
  for (const FT_MATCH& m : vMatches) mByNote[m.noteId].push_back(&m);
  for (auto& [noteId, vItems] : mByNote) {
    NOTEHANDLE h = 0;
    // A note that cannot be opened is skipped rather than failing the search.
    if (api.NSFNoteOpen(hDb, noteId, 0, &h) != NOERROR) continue;
    SearchHit hit;
    hit.noteId = noteId;
    hit.bTransfer = readText(api, h, item::kForm) == kTransferForm;
    hit.sGuid = readText(api, h, item::kGuid);
    hit.sStarted = readText(api, h, item::kStarted);
    hit.vParticipants = readList(api, h, item::kParticipants);
    hit.sFileName = readText(api, h, item::kFileName);
    // The filters run only after opening the note, because full-text matches carry no summary
    // values.
    if (!inRange(o, hit.sStarted) || !anyParticipant(o, hit.vParticipants)) {
      api.NSFNoteClose(h);
      continue;
    }
    // Event items come first, the lowest event number before higher ones, so the earliest-imported
    // matching event is shown. Items such as Participants count only when no event matched.
    std::sort(vItems.begin(), vItems.end(), [](const FT_MATCH* a, const FT_MATCH* b) {
      int na = 0, nb = 0;
      const bool ba = eventNumberOfItem(a->sItem, &na), bb = eventNumberOfItem(b->sItem, &nb);
      return ba != bb ? ba : na < nb;
    });
    const FT_MATCH& best = *vItems.front();
    int nEvent = 0;
    ChatEvent e;
    std::vector<std::string> vEntries;
    if (eventNumberOfItem(best.sItem, &nEvent) && readEvent(api, h, nEvent, &e, &vEntries)) {
      // A continuation item "Event.<n>.<piece>" holds only that piece of text and is shown whole.
      // A match on "Event.<n>" covers the joined entries, so only the text entry is cut out.
      const bool bPiece = best.sItem != kEventPrefix + std::to_string(nEvent);
      hit.sMatch = bPiece ? replaceMarks(best.sText) : markedEntry(best.sText, vEntries, kTextEntry);
      // When the marks fell outside the text entry, for instance in the sender's name, the whole
      // joined list is shown so the marked words still appear.
      if (hit.sMatch.find(kMarkStart) == std::string::npos) hit.sMatch = replaceMarks(best.sText);
      hit.sMatchFrom = e.sFrom;
      hit.sMatchDate = e.sDate;
    } else {
      // A non-event item, or an event that cannot be read, is shown as the item's name and its
      // marked text.
      hit.sMatch = best.sItem + ": " + replaceMarks(best.sText);
    }
    api.NSFNoteClose(h);
    pHits->push_back(std::move(hit));
  }
  sortAndLimit(pHits, o.nLimit);
  return true;
}

// --- transcript ---

namespace {

std::string joinList(const std::vector<std::string>& v) {
  std::string s;
  // Entries are separated by ", "; an empty list gives an empty string.
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// Continuation lines of a multi-line text, indented under the first.
std::string indentLines(const std::string& s, std::size_t nIndent) {
  std::string sOut;
  // After each line feed, nIndent spaces align the continuation under the text column. With a
  // 19-character date and two spaces, that is 21.
  for (char c : s) {
    sOut += c;
    if (c == '\n') sOut.append(nIndent, ' ');
  }
  return sOut;
}

std::string statusOf(INotesApi& api, NOTEHANDLE h) {
  // Only the value "1" counts as set, for Complete and for Recovered.
  std::string s = readText(api, h, item::kComplete) == "1" ? "complete" : "incomplete";
  if (readText(api, h, item::kRecovered) == "1") s += ", recovered";
  return s;
}

}  // namespace

// Attachment names are read once and serve the attached marks, the image lines and the closing
// list. A transfer gets a short header and returns early; a chat gets a header, one line per event
// in readEvents order, then notes on parts and attachments.
std::string transcriptText(INotesApi& api, NOTEHANDLE h) {
  std::string s;
  const std::string sGuid = readText(api, h, item::kGuid);
  std::vector<std::string> vFiles;
  api.NSFNoteAttachmentNames(h, &vFiles);
  if (readText(api, h, item::kForm) == kTransferForm) {
    s += "File transfer " + sGuid + "\n";
    s += "Date:     " + displayDate(readText(api, h, item::kStarted)) + "\n";
    s += "From:     " + readText(api, h, item::kFrom) + "\n";
    s += "To:       " + readText(api, h, item::kTo) + "\n";
    s += "File:     " + readText(api, h, item::kFileName) + " (" + readText(api, h, item::kFileSize) + " bytes)\n";
    // CopyMissing "1" wins. Otherwise the copy counts as attached only when an attachment has
    // exactly the CopyName.
    s += "Copy:     " + readText(api, h, item::kCopyName) +
         (readText(api, h, item::kCopyMissing) == "1" ? " (missing: the plug-in could not copy the file)"
          : std::find(vFiles.begin(), vFiles.end(), readText(api, h, item::kCopyName)) != vFiles.end()
              ? " (attached)"
              : " (not attached)") +
         "\n";
    return s;
  }
  s += "Chat " + sGuid + " (" + statusOf(api, h) + ")\n";
  s += "Started:      " + displayDate(readText(api, h, item::kStarted)) + "\n";
  s += "Ended:        " + displayDate(readText(api, h, item::kEnded)) + "\n";
  s += "Participants: " + joinList(readList(api, h, item::kParticipants)) + "\n\n";
  for (const ChatEvent& e : readEvents(api, h)) {
    // An event without a date gets 19 spaces, the width of a displayDate result, so the columns
    // stay aligned.
    const std::string sWhen = e.sDate.empty() ? std::string(19, ' ') : displayDate(e.sDate);
    std::string sLine = sWhen + "  ";
    if (e.sKind == "joined") {
      sLine += e.sFrom + " joined";
      if (!e.sScope.empty()) sLine += " " + e.sScopeType + " '" + e.sScope + "'";
      // The entity is named only when it is not "User".
      if (e.sEntity != "User") sLine += " (" + e.sEntity + ")";
    } else if (e.sKind == "left") {
      sLine += e.sFrom + " left";
      if (e.sEntity != "User") sLine += " (" + e.sEntity + ")";
    } else if (e.sKind == "image") {
      // An image counts as attached when an attachment bears exactly its file name.
      sLine += "[image " + e.sFile + ", " + std::to_string(e.nSize) + " bytes" +
               (std::find(vFiles.begin(), vFiles.end(), e.sFile) != vFiles.end() ? "" : ", not attached") + "]";
    } else if (e.isDisclaimer()) {
      sLine += "Disclaimer: " + indentLines(e.sText, sWhen.size() + 2);
    } else {
      // A recipient of "All", or none, reads "to all".
      sLine += e.sFrom + (e.sTo == "All" || e.sTo.empty() ? " to all" : " to " + e.sTo) + ": " +
               indentLines(e.sText, sWhen.size() + 2);
    }
    s += sLine + "\n";
  }
  const std::vector<std::string> vParts = readList(api, h, item::kParts);
  const std::string sLast = readText(api, h, item::kLastPart);
  // Example: Parts 0, 1, 3 with LastPart 3 give "(incomplete: parts 0, 1, 3 of 0 to 3 are in the
  // archive)"; without LastPart, the range reads "an unknown number".
  if (readText(api, h, item::kComplete) != "1") {
    s += "\n(incomplete: parts " + joinList(vParts) + " of " + (sLast.empty() ? "an unknown number" : "0 to " + sLast) +
         " are in the archive)\n";
  }
  const std::vector<std::string> vRecovered = readList(api, h, item::kRecoveredParts);
  // This line is added whenever any recovered part is listed, whether or not the chat is complete.
  if (!vRecovered.empty())
    s += "(recovered: part " + joinList(vRecovered) + " comes from a file whose chat never ended)\n";
  if (!vFiles.empty()) s += "\nAttachments: " + joinList(vFiles) + "\n";
  return s;
}

// --- exports ---

namespace {

bool isUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes that the lead byte announces, and 99 marks a byte that
    // cannot lead a sequence. For example, C3 A9 gives n 1, and A9 is then checked as a
    // continuation byte.
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
    // A sequence cut off by the end of the string fails.
    if (n == 99 || (n > 0 && i + n >= s.size())) return false;
    // Lead bytes C0, C1 and anything above F4 are refused.
    if (n && (c == 0xC0 || c == 0xC1 || c > 0xF4)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Base64 with "=" padding, three input bytes to four characters: "M" gives "TQ==", and "Ma" gives
// "TWE=".
std::string base64(const std::string& s) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sOut;
  sOut.reserve((s.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    sOut += kTable[n >> 18];
    sOut += kTable[(n >> 12) & 63];
    sOut += kTable[(n >> 6) & 63];
    sOut += kTable[n & 63];
  }
  if (i < s.size()) {
    unsigned n = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) n |= static_cast<unsigned char>(s[i + 1]) << 8;
    sOut += kTable[n >> 18];
    sOut += kTable[(n >> 12) & 63];
    sOut += i + 1 < s.size() ? kTable[(n >> 6) & 63] : '=';
    sOut += '=';
  }
  return sOut;
}

std::string jsonString(const std::string& s) {
  // Text that is not UTF-8 becomes an object {"base64": ...} instead of a string, so a reader of
  // the export must accept either form in any text field.
  if (!isUtf8(s)) return "{\"base64\": \"" + base64(s) + "\"}";
  std::string sOut = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') sOut += "\\\"";
    else if (c == '\\') sOut += "\\\\";
    else if (c == '\n') sOut += "\\n";
    else if (c == '\r') sOut += "\\r";
    else if (c == '\t') sOut += "\\t";
    else if (u < 0x20 || u == 0x7F) {
      char aBuf[8];
      std::snprintf(aBuf, sizeof aBuf, "\\u%04x", u);
      sOut += aBuf;
    } else {
      sOut += c;
    }
  }
  return sOut + "\"";
}

std::string jsonList(const std::vector<std::string>& v) {
  std::string s = "[";
  // Each element goes through jsonString, so a list can mix strings and base64 objects.
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + jsonString(v[i]);
  return s + "]";
}

// "Date:" of a local "%Y%m%dT%H%M%S" stamp, with the local zone's offset.
std::string mailDate(const std::string& sStamp) {
  // Only a 15-character stamp is converted; anything else gives an empty string, and exportEml
  // then leaves out the Date header.
  if (sStamp.size() != 15) return {};
  std::tm tm{};
  tm.tm_year = std::stoi(sStamp.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(sStamp.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(sStamp.substr(6, 2));
  tm.tm_hour = std::stoi(sStamp.substr(9, 2));
  tm.tm_min = std::stoi(sStamp.substr(11, 2));
  tm.tm_sec = std::stoi(sStamp.substr(13, 2));
  // The stamp is read as local time, and -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  char aBuf[64];
  std::strftime(aBuf, sizeof aBuf, "%d %b %Y %H:%M:%S", &local);  // C locale month names
  // tm_gmtoff is in seconds east of UTC. In a zone two hours east, 7200 becomes 120 minutes,
  // printed as "+0200".
  const long nOffset = local.tm_gmtoff / 60;
  char aZone[48];
  std::snprintf(aZone, sizeof aZone, " %c%02ld%02ld", nOffset < 0 ? '-' : '+', std::labs(nOffset) / 60,
                std::labs(nOffset) % 60);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return std::string(kDays[local.tm_wday]) + ", " + aBuf + aZone;
}

// A participant as a mail address: the name as display name (encoded when
// it is not plain ASCII), a local part made of its letters and digits.
std::string mailAddress(const std::string& sName) {
  // The local part keeps lower-cased ASCII letters and digits; each run of other bytes becomes one
  // dot, trailing dots go, and the result is cut to 64 characters. "Ann Lee" gives "ann.lee", and
  // a name without ASCII letters or digits gives "unknown".
  std::string sLocal;
  for (char c : sName) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) sLocal += static_cast<char>(std::tolower(u));
    else if (!sLocal.empty() && sLocal.back() != '.') sLocal += '.';
  }
  while (!sLocal.empty() && sLocal.back() == '.') sLocal.pop_back();
  if (sLocal.empty()) sLocal = "unknown";
  bool bPlain = true;
  for (char c : sName) {
    const auto u = static_cast<unsigned char>(c);
    // Quotes, backslashes, control bytes or non-ASCII bytes turn the display name into a base64
    // encoded word instead of a quoted string.
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') bPlain = false;
  }
  const std::string sDisplay = bPlain ? "\"" + sName + "\"" : "=?UTF-8?B?" + base64(sName) + "?=";
  return sDisplay + " <" + sLocal.substr(0, 64) + "@parlantis.invalid>";
}

std::string wrap76(const std::string& s) {
  std::string sOut;
  // Cuts the text into lines of at most 76 characters, each ended by CRLF; empty input gives
  // nothing.
  for (std::size_t i = 0; i < s.size(); i += 76) sOut += s.substr(i, 76) + "\r\n";
  return sOut;
}

}  // namespace

std::string exportJson(INotesApi& api, NOTEHANDLE h) {
  // Dates pass through displayDate before quoting. file_size is read as unsigned decimal, so an
  // empty or non-numeric FileSize prints as 0.
  const bool bTransfer = readText(api, h, item::kForm) == kTransferForm;
  std::string s = "{\n";
  s += "  \"guid\": " + jsonString(readText(api, h, item::kGuid)) + ",\n";
  s += std::string("  \"kind\": \"") + (bTransfer ? "filetransfer" : "chat") + "\",\n";
  s += "  \"started\": " + jsonString(displayDate(readText(api, h, item::kStarted))) + ",\n";
  s += "  \"participants\": " + jsonList(readList(api, h, item::kParticipants)) + ",\n";
  if (bTransfer) {
    s += "  \"from\": " + jsonString(readText(api, h, item::kFrom)) + ",\n";
    s += "  \"to\": " + jsonString(readText(api, h, item::kTo)) + ",\n";
    s += "  \"file_name\": " + jsonString(readText(api, h, item::kFileName)) + ",\n";
    s += "  \"file_size\": " + std::to_string(std::strtoull(readText(api, h, item::kFileSize).c_str(), nullptr, 10)) +
         ",\n";
  } else {
    s += "  \"ended\": " + jsonString(displayDate(readText(api, h, item::kEnded))) + ",\n";
    s += std::string("  \"complete\": ") + (readText(api, h, item::kComplete) == "1" ? "true" : "false") + ",\n";
    s += std::string("  \"recovered\": ") + (readText(api, h, item::kRecovered) == "1" ? "true" : "false") + ",\n";
    s += "  \"events\": [";
    bool bFirst = true;
    for (const ChatEvent& e : readEvents(api, h)) {
      // bFirst places the commas between events and chooses how the array closes.
      s += bFirst ? "\n" : ",\n";
      bFirst = false;
      // A disclaimer message is exported with the kind "disclaimer".
      s += "    {\"kind\": " + jsonString(e.isDisclaimer() ? "disclaimer" : e.sKind) +
           ", \"part\": " + std::to_string(e.nPart) + ", \"date\": " + jsonString(displayDate(e.sDate));
      if (e.sKind == "image") {
        s += ", \"file\": " + jsonString(e.sFile) + ", \"size\": " + std::to_string(e.nSize);
      } else {
        s += ", \"from\": " + jsonString(e.sFrom);
        // Messages carry to and text; joined and left events carry entity instead.
        if (e.sKind == "message") s += ", \"to\": " + jsonString(e.sTo) + ", \"text\": " + jsonString(e.sText);
        else s += ", \"entity\": " + jsonString(e.sEntity);
        if (!e.sScope.empty()) s += ", \"scope\": " + jsonString(e.sScope) + ", \"scope_type\": " + jsonString(e.sScopeType);
      }
      s += "}";
    }
    // An empty event list closes as "[]" on the same line.
    s += bFirst ? "],\n" : "\n  ],\n";
  }
  s += "  \"attachments\": [";
  std::vector<std::string> vFiles;
  api.NSFNoteAttachmentNames(h, &vFiles);
  for (std::size_t i = 0; i < vFiles.size(); ++i) {
    std::string sData;
    api.NSFNoteReadAttachment(h, vFiles[i].c_str(), &sData);
    // Each attachment is listed with its byte count and the SHA-256 of its content as read.
    s += std::string(i ? "," : "") + "\n    {\"name\": " + jsonString(vFiles[i]) +
         ", \"size\": " + std::to_string(sData.size()) + ", \"sha256\": \"" + sha256Hex(sData) + "\"}";
  }
  s += vFiles.empty() ? "]\n" : "\n  ]\n";
  return s + "}\n";
}

std::string exportEml(INotesApi& api, NOTEHANDLE h) {
  const bool bTransfer = readText(api, h, item::kForm) == kTransferForm;
  const std::string sGuid = readText(api, h, item::kGuid);
  std::vector<std::string> vPeople = readList(api, h, item::kParticipants);
  // The sender is the transfer's From or, for a chat, its first participant. Every other
  // participant becomes a recipient, and a list with no one else gives no To header.
  std::string sFrom = bTransfer ? readText(api, h, item::kFrom) : (vPeople.empty() ? "" : vPeople.front());
  std::vector<std::string> vTo;
  for (const std::string& p : vPeople)
    if (p != sFrom) vTo.push_back(p);
  // The boundary is derived from the GUID, so it differs between documents.
  const std::string sBoundary = "=_parlantis_" + sGuid;
  std::string s;
  s += "From: " + mailAddress(sFrom) + "\r\n";
  if (!vTo.empty()) {
    s += "To: ";
    // Each further address is folded onto a continuation line that starts with a space.
    for (std::size_t i = 0; i < vTo.size(); ++i) s += (i ? ",\r\n " : "") + mailAddress(vTo[i]);
    s += "\r\n";
  }
  const std::string sDate = mailDate(readText(api, h, item::kStarted));
  if (!sDate.empty()) s += "Date: " + sDate + "\r\n";
  s += std::string("Subject: ") + (bTransfer ? "File transfer " : "Chat ") + sGuid + "\r\n";
  // The GUID also forms the Message-ID and an X- header, so the exported message can be traced
  // back to its document.
  s += "Message-ID: <" + sGuid + "@parlantis.invalid>\r\n";
  s += "X-Parlantis-GUID: " + sGuid + "\r\n";
  s += "MIME-Version: 1.0\r\n";
  s += "Content-Type: multipart/mixed; boundary=\"" + sBoundary + "\"\r\n\r\n";
  s += "--" + sBoundary + "\r\n";
  s += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The body is the transcript, base64-encoded in 76-character lines.
  s += wrap76(base64(transcriptText(api, h)));
  std::vector<std::string> vFiles;
  api.NSFNoteAttachmentNames(h, &vFiles);
  std::set<std::string> setSources;
  // Source names longer than four characters that end in .xml or .txt, or that hold ".active_",
  // form the set left out below.
  for (const SourceFile& f : readSources(api, h))
    if (f.sName.size() > 4 && (f.sName.compare(f.sName.size() - 4, 4, ".xml") == 0 ||
                               f.sName.compare(f.sName.size() - 4, 4, ".txt") == 0 || f.sName.find(".active_") != std::string::npos))
      setSources.insert(f.sName);
  for (const std::string& sFile : vFiles) {
    if (setSources.count(sFile)) continue;  // the transcript files themselves: the body says it all
    std::string sData;
    // An attachment that cannot be read is left out silently.
    if (api.NSFNoteReadAttachment(h, sFile.c_str(), &sData) != NOERROR) continue;
    std::string sShown = sFile;
    // A transfer's stored copy is presented under the transfer's original FileName.
    if (bTransfer && sFile == readText(api, h, item::kCopyName)) sShown = readText(api, h, item::kFileName);
    std::string sSafe;
    // Quotes, backslashes and control bytes become "_", so the name stays inside the quoted header
    // parameter.
    for (char c : sShown) sSafe += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    s += "--" + sBoundary + "\r\n";
    s += "Content-Type: application/octet-stream; name=\"" + sSafe + "\"\r\n";
    s += "Content-Disposition: attachment; filename=\"" + sSafe + "\"\r\n";
    s += "Content-Transfer-Encoding: base64\r\n\r\n";
    s += wrap76(base64(sData));
  }
  // The closing boundary ends the multipart body.
  s += "--" + sBoundary + "--\r\n";
  return s;
}

// --- verify ---

VerifyResult verifyArchive(INotesApi& api, DBHANDLE hDb) {
  // Each document note is opened; notes of other forms are closed and not counted. Only sources
  // recorded as attached are counted and checked: a failed read is reported as missing, and a
  // digest that differs from the recorded one as changed.
  VerifyResult r;
  std::vector<NOTEID> vIds;
  api.NSFDbGetNoteIds(hDb, NOTE_CLASS_DOCUMENT, &vIds);
  for (NOTEID id : vIds) {
    NOTEHANDLE h = 0;
    // A note that cannot be opened is skipped without a problem entry.
    if (api.NSFNoteOpen(hDb, id, 0, &h) != NOERROR) continue;
    const std::string sForm = readText(api, h, item::kForm);
    if (sForm != kChatForm && sForm != kTransferForm) {
      api.NSFNoteClose(h);
      continue;
    }
    ++r.nDocuments;
    const std::string sGuid = readText(api, h, item::kGuid);
    for (const SourceFile& f : readSources(api, h)) {
      if (!f.bAttached) continue;
      ++r.nFiles;
      std::string sData;
      if (api.NSFNoteReadAttachment(h, f.sName.c_str(), &sData) != NOERROR)
        r.vProblems.push_back(VerifyProblem{sGuid, f.sName, true});
      else if (sha256Hex(sData) != f.sDigest)
        r.vProblems.push_back(VerifyProblem{sGuid, f.sName, false});
    }
    api.NSFNoteClose(h);
  }
  return r;
}

}  // namespace logarchive
