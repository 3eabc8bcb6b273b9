// Time stamps, item and list encodings, status texts and the helpers of
// NotesApi.h that work over any INotesApi.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "notes/NotesRuntime.h"

namespace notes {

namespace {
// Ticks are hundredths of a second, so a day holds 24 * 60 * 60 * 100 of them.
constexpr Ticks kTicksPerDay = 8640000;
// ticksToTimeDate adds this to the day count and timeDateToTicks subtracts it, so tick 0 lands on
// this day number in Innards[1].
constexpr std::int64_t kUnixEpochJulianDay = 2440588;

// Uses memcpy so it can read from any byte offset of a blob; the value is taken in host byte
// order.
template <typename T>
T readRaw(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Appends the host-order bytes of v; readRaw reads them back the same way.
template <typename T>
void appendRaw(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
}  // namespace

Ticks nowTicks() {
  using namespace std::chrono;
  // Milliseconds since the Unix epoch divided by 10 give hundredths of a second.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 10;
}

TIMEDATE ticksToTimeDate(Ticks t) {
  // Floor division keeps the time of day non-negative for times before the epoch. For t = -1, nDay
  // = -((1 + 8639999) / 8640000) = -1, so Innards[0] = -1 + 8640000 = 8639999. Plain division
  // would give day 0 with a negative time.
  Ticks nDay = t >= 0 ? t / kTicksPerDay : -((-t + kTicksPerDay - 1) / kTicksPerDay);
  TIMEDATE td;
  // Innards[0] is the time within the day in ticks, and Innards[1] is the shifted day number.
  td.Innards[0] = static_cast<DWORD>(t - nDay * kTicksPerDay);
  td.Innards[1] = static_cast<DWORD>(nDay + kUnixEpochJulianDay);
  return td;
}

Ticks timeDateToTicks(const TIMEDATE& td) {
  // Inverse of ticksToTimeDate. Widening Innards[1] to Ticks before the subtraction keeps days
  // before the epoch negative.
  return (static_cast<Ticks>(td.Innards[1]) - kUnixEpochJulianDay) * kTicksPerDay + td.Innards[0];
}

// Example: nSeconds = 1 and nHundredths = 50 give 150 ticks.
TIMEDATE timeDateFromUnix(std::int64_t nSeconds, int nHundredths) { return ticksToTimeDate(nSeconds * 100 + nHundredths); }

// A negative nLastMs marks an unarmed timer; the first call only records the time and returns
// false. Later calls return true once nSeconds have passed and restart from nNowMs. With nSeconds
// = 5 and nLastMs = 1000, now = 5999 gives false and now = 6000 gives true, with nLastMs set to
// 6000.
bool secondsHaveElapsed(AddInTimer& rTimer, DWORD nSeconds, std::int64_t nNowMs) {
  if (rTimer.nLastMs < 0) {
    rTimer.nLastMs = nNowMs;
    return false;
  }
  if (nNowMs - rTimer.nLastMs < static_cast<std::int64_t>(nSeconds) * 1000) return false;
  rTimer.nLastMs = nNowMs;
  return true;
}
std::int64_t unixFromTimeDate(const TIMEDATE& td) {
  Ticks t = timeDateToTicks(td);
  // Floor division by 100, so a tick of -1 gives second -1 rather than 0.
  return t >= 0 ? t / 100 : -((-t + 99) / 100);
}

// Folds only ASCII A-Z and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Uses the same ASCII folding as lowerAscii but compares in place, without making copies.
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Case-insensitive match in which '*' stands for any run of characters, including an empty one; no
// other character is special. nStar holds the pattern position after the last '*', and nRestart
// holds the name position where that star began. On a mismatch the star absorbs one more name
// character and matching resumes after the star.
bool wildcardMatch(const std::string& sName, const std::string& sPattern) {
  std::string n = lowerAscii(sName), p = lowerAscii(sPattern);
  std::size_t i = 0, j = 0, nStar = std::string::npos, nRestart = 0;
  while (i < n.size()) {
    if (j < p.size() && p[j] == '*') {
      nStar = ++j;
      nRestart = i;
    } else if (j < p.size() && p[j] == n[i]) {
      ++i;
      ++j;
    } else if (nStar != std::string::npos) {
      j = nStar;
      i = ++nRestart;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '*') ++j;
  return j == p.size();
}

// Items blob: WORD count, then per item WORD name length, WORD type, DWORD
// value length, the name and the value.
std::string encodeItems(const std::vector<Item>& vItems) {
  std::string s;
  // Every field is written in host byte order, the order that decodeItems and scanItems read.
  appendRaw<WORD>(s, static_cast<WORD>(vItems.size()));
  for (const Item& it : vItems) {
    appendRaw<WORD>(s, static_cast<WORD>(it.sName.size()));
    appendRaw<WORD>(s, it.nType);
    appendRaw<DWORD>(s, static_cast<DWORD>(it.sValue.size()));
    s += it.sName;
    s += it.sValue;
  }
  return s;
}

// Returns false when the blob is shorter than its 2-byte count or an item runs past nLen. pItems
// is cleared first, so on failure it holds only the items read before the bad one. Bytes after the
// last item are ignored.
bool decodeItems(const void* pData, std::size_t nLen, std::vector<Item>* pItems) {
  const char* p = static_cast<const char*>(pData);
  const char* pEnd = p + nLen;
  if (nLen < 2) return false;
  WORD n = readRaw<WORD>(p);
  p += 2;
  pItems->clear();
  pItems->reserve(n);
  for (WORD i = 0; i < n; ++i) {
    // 8 bytes make up the item header: a WORD name length, a WORD type and a DWORD value length.
    if (pEnd - p < 8) return false;
    WORD nName = readRaw<WORD>(p), nType = readRaw<WORD>(p + 2);
    DWORD nValue = readRaw<DWORD>(p + 4);
    p += 8;
    // The sum is taken in size_t, so a large value length is checked against the bytes left
    // without wrapping.
    if (static_cast<std::size_t>(pEnd - p) < std::size_t{nName} + nValue) return false;
    pItems->push_back(Item{std::string(p, nName), nType, std::string(p + nName, nValue)});
    p += nName + nValue;
  }
  return true;
}

// Layout: a WORD count, then all WORD lengths, then the texts back to back with no terminators.
// For example, {"ab", "c"} gives count 2, lengths 2 and 1, then "abc", which is 9 bytes.
std::string encodeTextList(const std::vector<std::string>& vTexts) {
  std::string s;
  appendRaw<WORD>(s, static_cast<WORD>(vTexts.size()));
  for (const std::string& t : vTexts) appendRaw<WORD>(s, static_cast<WORD>(t.size()));
  for (const std::string& t : vTexts) s += t;
  return s;
}

// Returns an empty vector when the count or the length table does not fit in nLen. Otherwise it
// stops at the first entry that would run past nLen and keeps the entries before it.
std::vector<std::string> decodeTextList(const void* pList, std::size_t nLen) {
  std::vector<std::string> v;
  const char* p = static_cast<const char*>(pList);
  if (nLen < 2) return v;
  WORD n = readRaw<WORD>(p);
  if (nLen < 2 + 2 * std::size_t{n}) return v;
  std::size_t nOff = 2 + 2 * std::size_t{n};
  for (WORD i = 0; i < n; ++i) {
    WORD nEntry = readRaw<WORD>(p + 2 + 2 * i);
    if (nOff + nEntry > nLen) break;
    v.emplace_back(p + nOff, nEntry);
    nOff += nEntry;
  }
  return v;
}

// A plain text item gives one entry, a text list gives its entries, and any other type gives none.
std::vector<std::string> itemTexts(const Item& item) {
  if (item.nType == TYPE_TEXT) return {item.sValue};
  if (item.nType == TYPE_TEXT_LIST) return decodeTextList(item.sValue.data(), item.sValue.size());
  return {};
}

// Returns the first case-insensitive match as a pointer into vItems, or null when there is none.
const Item* findItem(const std::vector<Item>& vItems, const std::string& sName) {
  for (const Item& it : vItems)
    if (equalsNoCase(it.sName, sName)) return &it;
  return nullptr;
}

// The prepare result is kept in m_nPrepare. The -1 length makes SQLite read pSql up to its
// terminating NUL.
Stmt::Stmt(sqlite3* pDb, const char* pSql) { m_nPrepare = sqlite3_prepare_v2(pDb, pSql, -1, &m_pStmt, nullptr); }
Stmt::~Stmt() { sqlite3_finalize(m_pStmt); }
// Reads the column as a blob so embedded NUL bytes survive. A NULL column gives an empty string.
std::string Stmt::colText(int n) {
  const void* p = sqlite3_column_blob(m_pStmt, n);
  int nLen = sqlite3_column_bytes(m_pStmt, n);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(nLen)) : std::string();
}

STATUS sqliteStatus(int nRc) {
  // Masking keeps the primary result code, so an extended code maps the same way as its base code.
  switch (nRc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_LOCKED;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:  // no such table: a SQLite file that is not ours
      return ERR_NOT_NSF;
    case SQLITE_NOMEM:
      return ERR_MEMORY;
    case SQLITE_CANTOPEN:
      return ERR_NOEXIST;
    default:
      return ERR_DB_IO;
  }
}

namespace {
// Pairs a status code with its display text for OSLoadString.
struct StatusTextEntry {
  STATUS nStatus;
  const char* pText;
};
// Every status the runtime returns or the system reports.
constexpr StatusTextEntry kStatusTexts[] = {
    {NOERROR, "No error"},
    {ERR_NOT_INITIALIZED, "The Notes runtime has not been started"},
    {ERR_NO_NOTES_INI, "Unable to find notes.ini (set NOTES_INI or start in the server's program folder)"},
    {ERR_NOEXIST, "File does not exist"},
    {ERR_INVALID_HANDLE, "Invalid handle"},
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_EXISTS, "File already exists"},
    {ERR_NOT_NSF, "File is not a database"},
    {ERR_LOCKED, "Database is locked by another process for too long"},
    {ERR_DB_IO, "Database input/output error"},
    {ERR_BAD_ARGUMENT, "Invalid argument"},
    {ERR_NOT_FOUND, "Entry not found in index"},
    {ERR_ITEM_NOT_FOUND, "Field not found or of the wrong type"},
    {ERR_WRONG_TYPE, "Field is of the wrong type"},
    {ERR_LIST_INDEX, "List entry index is out of range"},
    {ERR_AGENT_NO_WORK, "Agent had nothing to do"},
    {ERR_AGENT_NO_IMPL, "Agent's implementation is not registered"},
    {ERR_AGENT_FAILED, "Agent failed"},
    {ERR_AGENT_TIME_LIMIT, "Agent run exceeded its time limit"},
    {ERR_AGENT_BUSY, "Agent is still busy with a run that exceeded its time limit"},
    {ERR_SUMMARY_TOO_LARGE, "The document's summary data is too large for a view entry (64 KB at most); shorten its fields"},
    {ERR_NAMES_TOO_DEEP, "Group nesting is too deep to build the names list"},
    {ERR_NAMES_TOO_MANY, "Names list is too large"},
    {ERR_BUFFER_TOO_SMALL, "Buffer is too small"},
    {ERR_DUPLICATE_MQ, "Message queue already exists"},
    {ERR_NOSUCH_MQ, "No such message queue"},
    {ERR_MQ_QUIT, "Message queue is quitting"},
    {ERR_MQ_EMPTY, "Message queue is empty"},
    {ERR_MQ_FULL, "Message queue is full"},
    {ERR_MQ_TOO_BIG, "Message is too large for the queue"},
    {ERR_MQ_SYSTEM, "Message queue system error"},
    {ERR_MQ_TIMEOUT, "Timed out waiting for a message"},
    {ERR_STATS, "Unable to update the server statistics"},
    {ERR_FT_NOT_INDEXED, "The database is not full-text indexed"},
    {ERR_FT_QUERY, "The full-text query holds no word"},
    {ERR_INI_WRITE, "Unable to write notes.ini"},
    {ERR_CONSOLE, "Console command failed"},
    {ERR_INVALID_ALLOW_DENY, "Invalid value in an Allow/Deny field"},
};
}  // namespace

// The module argument is ignored. The status is masked with ERR_MASK and looked up linearly. The
// text is truncated to nLen - 1 bytes and the written length is returned. An unknown code leaves
// an empty string and returns 0.
WORD NotesRuntime::OSLoadString(HMODULE, STATUS status, char* pBuffer, WORD nLen) {
  if (!pBuffer || nLen == 0) return 0;
  pBuffer[0] = '\0';
  STATUS nCode = status & ERR_MASK;
  for (const auto& e : kStatusTexts) {
    if (e.nStatus == nCode) {
      std::snprintf(pBuffer, nLen, "%s", e.pText);
      // strlen measures what snprintf actually wrote, so a truncated copy reports its truncated
      // length.
      return static_cast<WORD>(std::strlen(pBuffer));
    }
  }
  return 0;
}

std::string statusText(INotesApi& api, STATUS status) {
  // Texts longer than 255 bytes come back truncated.
  char aBuf[256];
  WORD n = api.OSLoadString(nullptr, status, aBuf, sizeof aBuf);
  return std::string(aBuf, n);
}

// Packs the variable arguments that follow status and hands them to the va_list form of the call.
void AddInLogMessageText(INotesApi& api, const char* pPattern, STATUS status, ...) {
  va_list args;
  va_start(args, status);
  api.AddInLogMessageTextV(pPattern, status, args);
  va_end(args);
}

void AddInLogErrorText(INotesApi& api, const char* pPattern, STATUS status, ...) {
  va_list args;
  va_start(args, status);
  api.AddInLogErrorTextV(pPattern, status, args);
  va_end(args);
}

STATUS setText(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const std::string& sText) {
  // The text is stored without a terminator, and its length comes from size().
  return api.NSFItemSetValue(hNote, sName.c_str(), TYPE_TEXT, sText.data(), static_cast<DWORD>(sText.size()));
}
STATUS setTextList(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const std::vector<std::string>& vTexts) {
  std::string s = encodeTextList(vTexts);
  return api.NSFItemSetValue(hNote, sName.c_str(), TYPE_TEXT_LIST, s.data(), static_cast<DWORD>(s.size()));
}
STATUS setNumber(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, double dNumber) {
  // Stores the raw bytes of the double; itemAsText reads them back only when the value size equals
  // sizeof(double).
  return api.NSFItemSetValue(hNote, sName.c_str(), TYPE_NUMBER, &dNumber, sizeof dNumber);
}
STATUS setTime(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const TIMEDATE& td) {
  return api.NSFItemSetValue(hNote, sName.c_str(), TYPE_TIME, &td, sizeof td);
}

// Returns an empty string when reading fails, when the type is unknown, or when a number or time
// has the wrong size. Numbers use %g, so 1 becomes "1", which readAgent relies on for $Enabled.
std::string itemAsText(INotesApi& api, NOTEHANDLE hNote, const std::string& sName) {
  WORD nType = 0;
  std::string sValue;
  if (api.NSFItemGetValue(hNote, sName.c_str(), &nType, &sValue) != NOERROR) return {};
  switch (nType) {
    case TYPE_TEXT:
      return sValue;
    case TYPE_TEXT_LIST: {
      std::string s;
      // List entries are joined with ", ", with no separator before the first one.
      for (const std::string& t : decodeTextList(sValue.data(), sValue.size())) s += (s.empty() ? "" : ", ") + t;
      return s;
    }
    case TYPE_NUMBER:
      if (sValue.size() == sizeof(double)) {
        char aBuf[64];
        std::snprintf(aBuf, sizeof aBuf, "%g", readRaw<double>(sValue.data()));
        return aBuf;
      }
      return {};
    case TYPE_TIME:
      if (sValue.size() == sizeof(TIMEDATE)) {
        char aBuf[80];
        // n starts at 0, so a conversion that reports no length gives an empty string.
        WORD n = 0;
        TIMEDATE td = readRaw<TIMEDATE>(sValue.data());
        api.ConvertTIMEDATEToText(&td, aBuf, sizeof aBuf, &n);
        return std::string(aBuf, n);
      }
      return {};
    default:
      return {};
  }
}

// --- time ---

void NotesRuntime::OSCurrentTIMEDATE(TIMEDATE* pTime) {
  // A null pTime is ignored.
  if (pTime) *pTime = ticksToTimeDate(nowTicks());
}

int NotesRuntime::TimeDateCompare(const TIMEDATE* pT1, const TIMEDATE* pT2) {
  Ticks a = timeDateToTicks(*pT1), b = timeDateToTicks(*pT2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::int32_t NotesRuntime::TimeDateDifference(const TIMEDATE* pT1, const TIMEDATE* pT2) {
  Ticks d = timeDateToTicks(*pT1) - timeDateToTicks(*pT2);
  // Gives whole seconds of pT1 minus pT2. For example, -150 ticks give -1.
  return static_cast<std::int32_t>(d / 100);  // truncates towards zero
}

// Writes UTC as "YYYY-MM-DD HH:MM:SS.hh". nSec is floored, so nHund stays in 0..99; tick -1 gives
// 1969-12-31 23:59:59.99.
STATUS NotesRuntime::ConvertTIMEDATEToText(const TIMEDATE* pTime, char* pBuffer, WORD nBufLen, WORD* pRetLen) {
  if (!pTime || !pBuffer || nBufLen == 0) return ERR_BAD_ARGUMENT;
  Ticks t = timeDateToTicks(*pTime);
  std::int64_t nSec = unixFromTimeDate(*pTime);
  int nHund = static_cast<int>(t - nSec * 100);
  std::time_t tt = static_cast<std::time_t>(nSec);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char aBuf[80];
  int n = std::snprintf(aBuf, sizeof aBuf, "%04d-%02d-%02d %02d:%02d:%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nHund);
  // The text needs nBufLen to exceed its length so the terminator fits; otherwise pBuffer is left
  // untouched.
  if (n < 0 || n >= nBufLen) return ERR_BUFFER_TOO_SMALL;
  std::memcpy(pBuffer, aBuf, static_cast<std::size_t>(n) + 1);
  if (pRetLen) *pRetLen = static_cast<WORD>(n);
  return NOERROR;
}

// --- memory and lists ---

DHANDLE NotesRuntime::newMem(std::string sBytes) {
  // Handles come from a counter under m_mutex. Each block stays owned by m_mMem until OSMemFree
  // erases it.
  std::lock_guard lock(m_mutex);
  DHANDLE h = m_nNextHandle++;
  m_mMem.emplace(h, std::move(sBytes));
  return h;
}

STATUS NotesRuntime::OSMemAlloc(DWORD nSize, DHANDLE* phMem) {
  if (!phMem) return ERR_BAD_ARGUMENT;
  *phMem = newMem(std::string(nSize, '\0'));
  return NOERROR;
}

void* NotesRuntime::OSLockObject(DHANDLE hMem) {
  std::lock_guard lock(m_mutex);
  auto it = m_mMem.find(hMem);
  // Returns a pointer into the stored bytes, or null for an unknown handle. There is no lock
  // count.
  return it == m_mMem.end() ? nullptr : it->second.data();
}

void NotesRuntime::OSUnlockObject(DHANDLE) {}

STATUS NotesRuntime::OSMemFree(DHANDLE hMem) {
  std::lock_guard lock(m_mutex);
  // An unknown or already freed handle gives ERR_INVALID_HANDLE.
  return m_mMem.erase(hMem) ? NOERROR : ERR_INVALID_HANDLE;
}

DWORD NotesRuntime::OSMemGetSize(DHANDLE hMem) {
  std::lock_guard lock(m_mutex);
  auto it = m_mMem.find(hMem);
  return it == m_mMem.end() ? 0 : static_cast<DWORD>(it->second.size());
}

STATUS NotesRuntime::ListFromText(const char* pText, WORD nLen, DHANDLE* phList, WORD* pListSize) {
  // A null pText is accepted only with nLen 0, which yields a one-entry list holding an empty text
  // (4 bytes).
  if (!phList || (!pText && nLen)) return ERR_BAD_ARGUMENT;
  std::string s = encodeTextList({std::string(pText ? pText : "", nLen)});
  if (pListSize) *pListSize = static_cast<WORD>(s.size());
  *phList = newMem(std::move(s));
  return NOERROR;
}

STATUS NotesRuntime::ListCopy(const void* pList, DHANDLE* phList, WORD* pListSize) {
  if (!pList || !phList) return ERR_BAD_ARGUMENT;
  const char* p = static_cast<const char*>(pList);
  WORD n = readRaw<WORD>(p);
  // The size is not passed in, so it is worked out from the list itself as 2 + 2 * count + the sum
  // of the entry lengths.
  std::size_t nSize = 2 + 2 * std::size_t{n};
  for (WORD i = 0; i < n; ++i) nSize += readRaw<WORD>(p + 2 + 2 * i);
  // A list larger than a WORD can describe is refused before anything is allocated.
  if (nSize > 0xFFFF) return ERR_BAD_ARGUMENT;
  if (pListSize) *pListSize = static_cast<WORD>(nSize);
  *phList = newMem(std::string(p, nSize));
  return NOERROR;
}

WORD NotesRuntime::ListGetNumEntries(const void* pList, bool bPrefixDataType) {
  if (!pList) return 0;
  // With bPrefixDataType set, a 2-byte prefix before the count is skipped.
  return readRaw<WORD>(static_cast<const char*>(pList) + (bPrefixDataType ? 2 : 0));
}

STATUS NotesRuntime::ListGetText(const void* pList, bool bPrefixDataType, WORD nEntry, char** ppText, WORD* pLen) {
  if (!pList) return ERR_BAD_ARGUMENT;
  char* p = const_cast<char*>(static_cast<const char*>(pList)) + (bPrefixDataType ? 2 : 0);
  WORD n = readRaw<WORD>(p);
  if (nEntry >= n) return ERR_LIST_INDEX;
  std::size_t nOff = 2 + 2 * std::size_t{n};
  // The entry offset is the header plus the lengths of the earlier entries. For {"ab", "c"}, entry
  // 1 starts at 2 + 4 + 2 = 8 and has length 1.
  for (WORD i = 0; i < nEntry; ++i) nOff += readRaw<WORD>(p + 2 + 2 * i);
  // The text points into the caller's list and is not NUL-terminated.
  if (ppText) *ppText = p + nOff;
  if (pLen) *pLen = readRaw<WORD>(p + 2 + 2 * nEntry);
  return NOERROR;
}

bool NotesRuntime::NSFLocateSummaryValue(const void* pSummary, const char* pName, const char** ppValue, WORD* pLen,
                                         WORD* pType) {
  // Walks the ITEM_TABLE that buildIndex lays out: a header, then Items ITEM headers, then each
  // item's name followed by its value. ValueLength includes a 2-byte type WORD that comes before
  // the value. The first case-insensitive match wins, and items whose ValueLength is below 2 are
  // skipped. Returned pointers point into pSummary.
  if (!pSummary || !pName) return false;
  const char* p = static_cast<const char*>(pSummary);
  ITEM_TABLE table = readRaw<ITEM_TABLE>(p);
  const char* pData = p + sizeof(ITEM_TABLE) + table.Items * sizeof(ITEM);
  std::size_t nNameLen = std::strlen(pName);
  for (WORD i = 0; i < table.Items; ++i) {
    ITEM item = readRaw<ITEM>(p + sizeof(ITEM_TABLE) + i * sizeof(ITEM));
    if (item.NameLength == nNameLen && item.ValueLength >= 2 &&
        equalsNoCase(std::string(pData, item.NameLength), pName)) {
      const char* pValue = pData + item.NameLength;
      if (pType) *pType = readRaw<WORD>(pValue);
      if (ppValue) *ppValue = pValue + 2;
      if (pLen) *pLen = static_cast<WORD>(item.ValueLength - 2);
      return true;
    }
    pData += item.NameLength + item.ValueLength;
  }
  return false;
}

}  // namespace notes
