/*
 * Stores chat events and source-file records as items on a Notes document, reads view summaries
 * back, and has small hashing and date helpers. Each event is one text-list item named from the
 * event prefix and a running number kept in the next-event item. Text longer than kPieceSize
 * spills into extra items suffixed ".2", ".3" and so on. Readers find events by scanning item
 * names, rebuild them and sort them. Sources live in three parallel lists that are read and
 * written together.
 */
#include "ArchiveDocument.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "notes/NotesHelpers.h"

namespace logarchive {

using namespace notes;

namespace {

// Bytes of text one list entry takes; the rest goes into piece items, so
// the list stays within an item's size.
constexpr std::size_t kPieceSize = 16000;

// Positions of fields inside an event's text list; kEntries is their count, and readers reject
// lists shorter than it.
enum Entry { kKind, kPart, kDate, kFromE, kToE, kText, kEntity, kScope, kScopeType, kFile, kSize, kPieces, kEntries };

std::string eventItem(int n) { return kEventPrefix + std::to_string(n); }

int toInt(const std::string& s) {
  try {
    // Empty, non-numeric or out-of-range text all give 0, which callers treat as an unset or
    // invalid number.
    return s.empty() ? 0 : std::stoi(s);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string sha256Hex(const std::string& sData) {
  unsigned char aDigest[EVP_MAX_MD_SIZE];
  unsigned int nLen = 0;
  // SHA-256 yields 32 bytes, so the result is 64 lowercase hex characters, with the high nibble of
  // each byte first.
  EVP_Digest(sData.data(), sData.size(), aDigest, &nLen, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < nLen; ++i) {
    s += kHex[aDigest[i] >> 4];
    s += kHex[aDigest[i] & 15];
  }
  return s;
}

std::string readText(INotesApi& api, NOTEHANDLE h, const char* pName) {
  WORD nType = 0;
  std::string s;
  if (api.NSFItemGetValue(h, pName, &nType, &s) != NOERROR) return {};
  if (nType == TYPE_TEXT) return s;
  // For a text list only the first entry is returned; a failed read or any other type gives an
  // empty string.
  if (nType == TYPE_TEXT_LIST) {
    auto v = decodeTextList(s.data(), s.size());
    return v.empty() ? std::string() : v.front();
  }
  return {};
}

std::vector<std::string> readList(INotesApi& api, NOTEHANDLE h, const char* pName) {
  WORD nType = 0;
  std::string s;
  if (api.NSFItemGetValue(h, pName, &nType, &s) != NOERROR) return {};
  if (nType == TYPE_TEXT_LIST) return decodeTextList(s.data(), s.size());
  if (nType == TYPE_TEXT) return {s};
  return {};
}

STATUS writeList(INotesApi& api, NOTEHANDLE h, const char* pName, const std::vector<std::string>& v) {
  return setTextList(api, h, pName, v);
}

STATUS appendEvent(INotesApi& api, NOTEHANDLE h, const ChatEvent& e) {
  // A missing or bad counter reads as 0 and is raised to 1, so the first event goes to the prefix
  // followed by "1".
  int n = toInt(readText(api, h, item::kNextEvent));
  if (n < 1) n = 1;
  // Ceiling division: 40000 bytes gives (40000 + 15999) / 16000 = 3 pieces, 16000 bytes gives 1,
  // and empty text also counts as 1.
  const std::size_t nPieces = e.sText.size() <= kPieceSize ? 1 : (e.sText.size() + kPieceSize - 1) / kPieceSize;
  std::vector<std::string> v(kEntries);
  v[kKind] = e.sKind;
  v[kPart] = std::to_string(e.nPart);
  v[kDate] = e.sDate;
  v[kFromE] = e.sFrom;
  v[kToE] = e.sTo;
  // The list holds only the first piece. The loop below writes piece i + 1 from offset i * 16000,
  // so i = 1 writes ".2" from byte 16000.
  v[kText] = e.sText.substr(0, kPieceSize);
  v[kEntity] = e.sEntity;
  v[kScope] = e.sScope;
  v[kScopeType] = e.sScopeType;
  v[kFile] = e.sFile;
  v[kSize] = std::to_string(e.nSize);
  v[kPieces] = std::to_string(nPieces);
  const std::string sItem = eventItem(n);
  // Writing stops at the first failure, and items that were already written stay on the document.
  STATUS s = writeList(api, h, sItem.c_str(), v);
  for (std::size_t i = 1; s == NOERROR && i < nPieces; ++i)
    s = setText(api, h, sItem + "." + std::to_string(i + 1), e.sText.substr(i * kPieceSize, kPieceSize));
  // The counter moves on only after every write has succeeded, so a failed append leaves n to be
  // reused and overwritten by the next append.
  if (s == NOERROR) s = setText(api, h, item::kNextEvent, std::to_string(n + 1));
  return s;
}

bool eventNumberOfItem(const std::string& sItem, int* pNumber) {
  const std::string sPrefix = kEventPrefix;
  if (sItem.compare(0, sPrefix.size(), sPrefix) != 0) return false;
  const std::string sRest = sItem.substr(sPrefix.size());
  const std::size_t nDot = sRest.find('.');
  const std::string sNumber = sRest.substr(0, nDot);
  // Digits may be followed by a dot suffix, so both the main item "…7" and its piece "…7.2" give
  // 7.
  if (sNumber.empty() || sNumber.find_first_not_of("0123456789") != std::string::npos) return false;
  *pNumber = toInt(sNumber);
  // Zero is rejected, matching appendEvent's lowest number of 1.
  return *pNumber > 0;
}

bool readEvent(INotesApi& api, NOTEHANDLE h, int nNumber, ChatEvent* pEvent, std::vector<std::string>* pEntries) {
  const std::string sItem = eventItem(nNumber);
  std::vector<std::string> v = readList(api, h, sItem.c_str());
  if (v.size() < kEntries) return false;
  ChatEvent& e = *pEvent;
  // Resets every field, so nothing from an earlier use of the caller's object is kept.
  e = ChatEvent{};
  e.nNumber = nNumber;
  e.sKind = v[kKind];
  e.nPart = toInt(v[kPart]);
  e.sDate = v[kDate];
  e.sFrom = v[kFromE];
  e.sTo = v[kToE];
  e.sText = v[kText];
  e.sEntity = v[kEntity];
  e.sScope = v[kScope];
  e.sScopeType = v[kScopeType];
  e.sFile = v[kFile];
  // strtoull gives 0 for text that is not a number.
  e.nSize = static_cast<std::uint64_t>(std::strtoull(v[kSize].c_str(), nullptr, 10));
  const int nPieces = toInt(v[kPieces]);
  // Pieces are added in order; a missing piece adds nothing because readText returns an empty
  // string.
  for (int i = 2; i <= nPieces; ++i) e.sText += readText(api, h, (sItem + "." + std::to_string(i)).c_str());
  if (pEntries) *pEntries = std::move(v);
  return true;
}

std::vector<ChatEvent> readEvents(INotesApi& api, NOTEHANDLE h) {
  std::vector<std::string> vNames;
  api.NSFItemNames(h, &vNames);
  std::vector<ChatEvent> vEvents;
  for (const std::string& sName : vNames) {
    int n = 0;
    // Comparing against eventItem(n) drops piece items and numbers written with leading zeros,
    // such as "…07".
    if (!eventNumberOfItem(sName, &n) || sName != eventItem(n)) continue;
    ChatEvent e;
    if (readEvent(api, h, n, &e, nullptr)) vEvents.push_back(std::move(e));
  }
  // Orders by part, then by number, so events within a part keep the order they were appended in.
  std::sort(vEvents.begin(), vEvents.end(), [](const ChatEvent& a, const ChatEvent& b) {
    return a.nPart != b.nPart ? a.nPart < b.nPart : a.nNumber < b.nNumber;
  });
  return vEvents;
}

STATUS removePartEvents(INotesApi& api, NOTEHANDLE h, int nPart) {
  std::vector<std::string> vNames;
  api.NSFItemNames(h, &vNames);
  for (const std::string& sName : vNames) {
    int n = 0;
    if (!eventNumberOfItem(sName, &n) || sName != eventItem(n)) continue;
    std::vector<std::string> v = readList(api, h, sName.c_str());
    // Only main items of the requested part are removed. The next-event counter is left as it is,
    // and delete results are ignored, so the function always returns NOERROR.
    if (v.size() < kEntries || toInt(v[kPart]) != nPart) continue;
    const int nPieces = toInt(v[kPieces]);
    api.NSFItemDelete(h, sName.c_str());
    for (int i = 2; i <= nPieces; ++i) api.NSFItemDelete(h, (sName + "." + std::to_string(i)).c_str());
  }
  return NOERROR;
}

std::vector<SourceFile> readSources(INotesApi& api, NOTEHANDLE h) {
  const auto vNames = readList(api, h, item::kSourceFiles);
  const auto vDigests = readList(api, h, item::kSourceDigests);
  const auto vAttached = readList(api, h, item::kSourceAttached);
  std::vector<SourceFile> v;
  // The names list sets the count; shorter digest or attached lists give an empty digest and false
  // for the missing positions.
  for (std::size_t i = 0; i < vNames.size(); ++i)
    v.push_back(SourceFile{vNames[i], i < vDigests.size() ? vDigests[i] : std::string(),
                           i < vAttached.size() && vAttached[i] == "1"});
  return v;
}

STATUS writeSources(INotesApi& api, NOTEHANDLE h, const std::vector<SourceFile>& v) {
  std::vector<std::string> vNames, vDigests, vAttached;
  for (const SourceFile& f : v) {
    vNames.push_back(f.sName);
    vDigests.push_back(f.sDigest);
    vAttached.push_back(f.bAttached ? "1" : "0");
  }
  // The three lists are written in order and stop at the first failure, which can leave them out
  // of step.
  STATUS s = writeList(api, h, item::kSourceFiles, vNames);
  if (s == NOERROR) s = writeList(api, h, item::kSourceDigests, vDigests);
  if (s == NOERROR) s = writeList(api, h, item::kSourceAttached, vAttached);
  return s;
}

bool readViewEntries(INotesApi& api, DBHANDLE hDb, const char* pView, const std::vector<std::string>& vItems,
                     std::vector<ViewEntry>* pEntries) {
  pEntries->clear();
  NOTEID viewId = 0;
  // Returns false without touching the collection if the view cannot be found or opened.
  if (api.NIFFindDesignNoteExt(hDb, pView, NOTE_CLASS_VIEW, "-G40n^", &viewId) != NOERROR) return false;
  HCOLLECTION hColl = 0;
  if (api.NIFOpenCollection(hDb, hDb, viewId, 0, &hColl) != NOERROR) return false;
  COLLECTIONPOSITION pos{};
  bool bOk = true;
  for (;;) {
    DHANDLE hBuffer = NULLHANDLE;
    WORD nBufferLen = 0, nSignal = 0;
    DWORD nSkipped = 0, nReturned = 0;
    // Reads note IDs plus summaries in batches from pos onward; the loop repeats while
    // SIGNAL_MORE_TO_DO is set.
    const STATUS s = api.NIFReadEntries(hColl, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT,
                                        MAXDWORD, READ_MASK_NOTEID | READ_MASK_SUMMARY, &hBuffer, &nBufferLen,
                                        &nSkipped, &nReturned, &nSignal);
    // A read failure returns false but keeps the entries already gathered, and the collection is
    // still closed.
    if (s != NOERROR) {
      bOk = false;
      break;
    }
    if (hBuffer == NULLHANDLE) break;
    const char* p = static_cast<const char*>(api.OSLockObject(hBuffer));
    for (DWORD i = 0; p && i < nReturned; ++i) {
      ViewEntry e;
      std::memcpy(&e.noteId, p, sizeof e.noteId);
      p += sizeof e.noteId;
      WORD nTableLen = 0;
      // The WORD at p is the summary table's length; adding it to p below moves p to the next
      // entry's note ID.
      std::memcpy(&nTableLen, p, sizeof nTableLen);
      for (const std::string& sItem : vItems) {
        const char* pValue = nullptr;
        WORD nLen = 0, nType = 0;
        std::vector<std::string> vList;
        if (api.NSFLocateSummaryValue(p, sItem.c_str(), &pValue, &nLen, &nType)) {
          if (nType == TYPE_TEXT_LIST) vList = decodeTextList(pValue, nLen);
          else if (nType == TYPE_TEXT) vList = {std::string(pValue, nLen)};
        }
        std::string sJoined;
        // List values are joined with ", ". A missing item gives an empty string and an empty
        // list, so vValues and vLists each hold one slot per requested item, in the same order.
        for (const std::string& x : vList) sJoined += (sJoined.empty() ? "" : ", ") + x;
        e.vValues.push_back(sJoined);
        e.vLists.push_back(std::move(vList));
      }
      p += nTableLen;
      pEntries->push_back(std::move(e));
    }
    // Each batch buffer is unlocked and freed before the next read.
    api.OSUnlockObject(hBuffer);
    api.OSMemFree(hBuffer);
    if (!(nSignal & SIGNAL_MORE_TO_DO)) break;
  }
  api.NIFCloseCollection(hColl);
  return bOk;
}

std::string displayDate(const std::string& s) {
  // Only the 15-character form YYYYMMDDTHHMMSS is reformatted to "YYYY-MM-DD HH:MM:SS"; any other
  // text is returned unchanged.
  if (s.size() != 15 || s[8] != 'T') return s;
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) + ":" + s.substr(11, 2) +
         ":" + s.substr(13, 2);
}

}  // namespace logarchive
