// Design notes, views and their index, and the design helpers.
#include <cstring>

#include "notes/NotesRuntime.h"
#include "notes/NotesStore.h"

namespace notes {

using namespace store;

// --- design and views ---

STATUS NotesRuntime::NIFFindDesignNoteExt(DBHANDLE hDb, const char* pName, WORD nNoteClass, const char*,
                                          NOTEID* pNoteId) {
  // m_mutex is held for the whole search, including all SQLite steps.
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pName || !pNoteId) return ERR_BAD_ARGUMENT;
  // Rows come in note ID order, so when several titles match, the lowest ID wins.
  Stmt st(p->pDb, "SELECT id, title FROM notes WHERE class=? ORDER BY id");
  st.bind(1, nNoteClass);
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) {
    std::string sTitle = st.colText(1);
    std::size_t nStart = 0;
    // The `<=` test also checks the empty piece after a trailing '|'. Once nStart reaches size() +
    // 1 the loop ends. Each piece is trimmed, so "Main | main" matches "main".
    while (nStart <= sTitle.size()) {  // the title and each "|" alias
      std::size_t nEnd = sTitle.find('|', nStart);
      if (nEnd == std::string::npos) nEnd = sTitle.size();
      if (equalsNoCase(trim(sTitle.substr(nStart, nEnd - nStart)), pName)) {
        *pNoteId = static_cast<NOTEID>(st.colInt(0));
        return NOERROR;
      }
      nStart = nEnd + 1;
    }
  }
  // SQLITE_DONE means every row was checked without a match; any other code is a SQLite error.
  return nRc == SQLITE_DONE ? ERR_NOT_FOUND : sqliteStatus(nRc);
}

// The view's modified ticks serve as the version stamp of its index. A missing viewtime row gives
// ERR_NOT_FOUND.
STATUS NotesRuntime::viewTime(DbState& rDb, NOTEID viewId, Ticks* pTicks) {
  Stmt st(rDb.pDb, "SELECT modified FROM viewtime WHERE id=?");
  st.bind(1, viewId);
  int nRc = st.step();
  if (nRc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (nRc != SQLITE_ROW) return sqliteStatus(nRc);
  *pTicks = st.colInt(0);
  return NOERROR;
}

namespace {
// Numbers and times both become doubles so they compare on one scale. Text is folded to lower
// case. A missing item leaves an empty text key.
struct SortKey {
  bool bNumber = false;
  double dNumber = 0;
  std::string sText;  // lower case
};

// One item of a stored note, pointing into the row's blob.
struct RawItem {
  // A null pName marks a wanted item that the scan did not find. All pointers are valid only while
  // the row's blob is.
  const char* pName = nullptr;
  WORD nNameLen = 0;
  WORD nType = 0;
  const char* pValue = nullptr;
  DWORD nValueLen = 0;
};

// Same ASCII comparison as equalsNoCase, but against a name that is not NUL-terminated.
bool nameIs(const RawItem& r, const std::string& sName) {
  if (r.nNameLen != sName.size()) return false;
  for (std::size_t i = 0; i < sName.size(); ++i) {
    char a = r.pName[i], b = sName[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Finds the wanted items (first occurrence of each name) in an items blob
// without copying it. False for a damaged blob.
bool scanItems(const char* p, std::size_t nLen, const std::vector<std::string>& vWanted, std::vector<RawItem>* pFound) {
  // Every slot is reset to "not found" before scanning, even when the blob later proves damaged.
  pFound->assign(vWanted.size(), RawItem{});
  if (nLen < 2) return false;
  const char* pEnd = p + nLen;
  WORD n;
  std::memcpy(&n, p, 2);
  p += 2;
  for (WORD i = 0; i < n; ++i) {
    if (pEnd - p < 8) return false;
    RawItem r;
    std::memcpy(&r.nNameLen, p, 2);
    std::memcpy(&r.nType, p + 2, 2);
    std::memcpy(&r.nValueLen, p + 4, 4);
    p += 8;
    if (static_cast<std::size_t>(pEnd - p) < std::size_t{r.nNameLen} + r.nValueLen) return false;
    r.pName = p;
    r.pValue = p + r.nNameLen;
    p += r.nNameLen + r.nValueLen;
    for (std::size_t k = 0; k < vWanted.size(); ++k)
      if (!(*pFound)[k].pName && nameIs(r, vWanted[k])) (*pFound)[k] = r;
  }
  return true;
}

SortKey sortKeyOf(const RawItem& r) {
  SortKey k;
  if (!r.pName) return k;
  // A number or time whose size does not match falls through every branch and keeps the empty text
  // key.
  if (r.nType == TYPE_NUMBER && r.nValueLen == sizeof(double)) {
    k.bNumber = true;
    std::memcpy(&k.dNumber, r.pValue, sizeof(double));
  } else if (r.nType == TYPE_TIME && r.nValueLen == sizeof(TIMEDATE)) {
    TIMEDATE td;
    std::memcpy(&td, r.pValue, sizeof td);
    k.bNumber = true;
    k.dNumber = static_cast<double>(timeDateToTicks(td));
  } else if (r.nType == TYPE_TEXT) {
    k.sText.assign(r.pValue, r.nValueLen);
  } else if (r.nType == TYPE_TEXT_LIST) {
    std::vector<std::string> v = decodeTextList(r.pValue, r.nValueLen);
    // A text list sorts by its first entry.
    if (!v.empty()) k.sText = v[0];
  }
  for (char& c : k.sText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

int compareKeys(const SortKey& a, const SortKey& b) {
  if (a.bNumber != b.bNumber) return a.bNumber ? -1 : 1;  // numbers before texts
  if (a.bNumber) return a.dNumber < b.dNumber ? -1 : (a.dNumber > b.dNumber ? 1 : 0);
  // Texts are already lower case, so this byte-wise compare ignores ASCII case.
  return a.sText.compare(b.sText);
}
}  // namespace

// Builds the view's index: the documents it selects, sorted, each with its
// summary ITEM_TABLE encoded once, so that reading is a copy.
STATUS NotesRuntime::buildIndex(DbState& rDb, NOTEID viewId, ViewIndex* pIndex) {
  Ticks tView = 0;
  // The view time is read first, so a view with no viewtime row fails before any note is read. It
  // becomes nBuiltAt.
  STATUS s = viewTime(rDb, viewId, &tView);
  if (s != NOERROR) return s;
  ViewDef d;
  {
    Stmt st(rDb.pDb, "SELECT items FROM notes WHERE id=? AND class=8");
    st.bind(1, viewId);
    int nRc = st.step();
    if (nRc != SQLITE_ROW) return nRc == SQLITE_DONE ? ERR_NOT_FOUND : sqliteStatus(nRc);
    std::vector<Item> vItems;
    std::string sItems = st.colText(0);
    // The decode result is not checked, so the definition is built from whatever items were
    // decoded.
    decodeItems(sItems.data(), sItems.size(), &vItems);
    d = viewDefOf(vItems);
  }
  std::string sSql = "SELECT id, items FROM notes WHERE class=1";
  // One placeholder per form, bound below with 1-based indices.
  if (!d.vForms.empty()) {
    sSql += " AND form IN (";
    for (std::size_t i = 0; i < d.vForms.size(); ++i) sSql += i ? ",?" : "?";
    sSql += ")";
  }
  Stmt st(rDb.pDb, sSql.c_str());
  for (std::size_t i = 0; i < d.vForms.size(); ++i) st.bind(static_cast<int>(i + 1), d.vForms[i]);

  // Wanted items: the sort items first, then the summary items.
  std::vector<std::string> vWanted;
  std::vector<bool> vDescending;
  for (const std::string& sName : d.vSort) {
    // A leading '-' marks a descending key, so "-Date" sorts by Date in descending order.
    bool bDesc = !sName.empty() && sName[0] == '-';
    vWanted.push_back(bDesc ? sName.substr(1) : sName);
    vDescending.push_back(bDesc);
  }
  const std::size_t nSort = vWanted.size();
  // vFound[0, nSort) holds the sort items and the remaining slots hold the summary items.
  vWanted.insert(vWanted.end(), d.vSummary.begin(), d.vSummary.end());

  // A row keeps only an offset and a length into sAll, not its own summary copy.
  struct Row {
    NOTEID id;
    std::uint32_t nStart;
    std::uint16_t nLen;
    std::vector<SortKey> vKeys;
  };
  std::vector<Row> vRows;
  std::string sAll;
  std::vector<RawItem> vFound;
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) {
    const char* pBlob = static_cast<const char*>(sqlite3_column_blob(st.get(), 1));
    std::size_t nBlob = static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 1));
    // Notes with a null or damaged items blob are left out of the index without an error.
    if (!pBlob || !scanItems(pBlob, nBlob, vWanted, &vFound)) continue;
    Row r{static_cast<NOTEID>(sqlite3_column_int64(st.get(), 0)), static_cast<std::uint32_t>(sAll.size()), 0, {}};
    r.vKeys.reserve(nSort);
    for (std::size_t k = 0; k < nSort; ++k) r.vKeys.push_back(sortKeyOf(vFound[k]));
    // ITEM_TABLE: header, ITEM headers, then name and typed value per item.
    WORD nItems = 0;
    // Example: one summary item "A" with a 3-byte text needs sizeof(ITEM_TABLE) + sizeof(ITEM) + 1
    // + 2 + 3 bytes.
    std::size_t nSize = sizeof(ITEM_TABLE);
    for (std::size_t k = nSort; k < vFound.size(); ++k) {
      if (!vFound[k].pName) continue;
      ++nItems;
      nSize += sizeof(ITEM) + vFound[k].nNameLen + 2 + vFound[k].nValueLen;
    }
    // ITEM_TABLE lengths are WORDs, so one oversized document fails the whole build.
    if (nSize > 0xFFFF) return ERR_BUFFER_TOO_SMALL;
    sAll.resize(sAll.size() + nSize);
    char* pOut = sAll.data() + r.nStart;
    ITEM_TABLE table{static_cast<WORD>(nSize), nItems};
    std::memcpy(pOut, &table, sizeof table);
    char* pHeader = pOut + sizeof table;
    char* pData = pHeader + nItems * sizeof(ITEM);
    for (std::size_t k = nSort; k < vFound.size(); ++k) {
      const RawItem& it = vFound[k];
      if (!it.pName) continue;
      // ValueLength counts the 2-byte type WORD as well as the value.
      ITEM item{it.nNameLen, static_cast<WORD>(it.nValueLen + 2)};
      std::memcpy(pHeader, &item, sizeof item);
      pHeader += sizeof item;
      std::memcpy(pData, it.pName, it.nNameLen);
      pData += it.nNameLen;
      // The type WORD goes before the value, where NSFLocateSummaryValue reads it.
      std::memcpy(pData, &it.nType, 2);
      pData += 2;
      std::memcpy(pData, it.pValue, it.nValueLen);
      pData += it.nValueLen;
    }
    r.nLen = static_cast<std::uint16_t>(nSize);
    vRows.push_back(std::move(r));
  }
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  std::sort(vRows.begin(), vRows.end(), [&](const Row& a, const Row& b) {
    for (std::size_t i = 0; i < a.vKeys.size(); ++i) {
      int c = compareKeys(a.vKeys[i], b.vKeys[i]);
      // Keys are compared in order, and a descending key flips that comparison. Ties fall back to
      // ascending note ID, which makes the order deterministic.
      if (c) return vDescending[i] ? c > 0 : c < 0;
    }
    return a.id < b.id;
  });
  // The index is stored as parallel arrays with one slot per sorted row, plus one shared summary
  // buffer.
  pIndex->viewId = viewId;
  pIndex->nBuiltAt = tView;
  pIndex->vIds.resize(vRows.size());
  pIndex->vStart.resize(vRows.size());
  pIndex->vLen.resize(vRows.size());
  for (std::size_t i = 0; i < vRows.size(); ++i) {
    pIndex->vIds[i] = vRows[i].id;
    pIndex->vStart[i] = vRows[i].nStart;
    pIndex->vLen[i] = vRows[i].nLen;
  }
  pIndex->sSummaries = std::move(sAll);
  return NOERROR;
}

STATUS NotesRuntime::NIFOpenCollection(DBHANDLE hViewDb, DBHANDLE hDataDb, NOTEID viewNoteId, WORD,
                                       HCOLLECTION* phCollection) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDataDb);
  // Both handles must be open, but the index is built only from hDataDb; the unnamed WORD is
  // ignored.
  if (!p || !db(hViewDb)) return ERR_INVALID_HANDLE;
  if (!phCollection) return ERR_BAD_ARGUMENT;
  CollectionState c{hDataDb, viewNoteId, {}};
  STATUS s = buildIndex(*p, viewNoteId, &c.index);
  if (s != NOERROR) return s;
  // 16-bit handles: find a free one.
  for (int nTry = 0; nTry < 0xFFFF; ++nTry) {
    HCOLLECTION h = m_nNextCollection++;
    // The counter wraps to 1, so 0 is never handed out and handles still in use are skipped.
    // ERR_MEMORY means all of them are taken.
    if (m_nNextCollection == 0) m_nNextCollection = 1;
    if (h && !m_mColl.count(h)) {
      m_mColl.emplace(h, std::move(c));
      *phCollection = h;
      return NOERROR;
    }
  }
  return ERR_MEMORY;
}

// The caller must hold m_mutex. This resolves the collection and its database and reports the
// view's current modified time.
STATUS NotesRuntime::collectionNow(HCOLLECTION hCollection, CollectionState** ppColl, DbState** ppDb, Ticks* pTicks) {
  auto it = m_mColl.find(hCollection);
  if (it == m_mColl.end()) return ERR_INVALID_HANDLE;
  DbState* p = db(it->second.hDb);
  if (!p) return ERR_INVALID_HANDLE;
  *ppColl = &it->second;
  *ppDb = p;
  return viewTime(*p, it->second.viewId, pTicks);
}

STATUS NotesRuntime::NIFUpdateCollection(HCOLLECTION hCollection) {
  std::lock_guard lock(m_mutex);
  CollectionState* pColl = nullptr;
  DbState* pDb = nullptr;
  Ticks t = 0;
  const STATUS s = collectionNow(hCollection, &pColl, &pDb, &t);
  // If the view's stamp still equals nBuiltAt, nothing is done; otherwise the index is replaced in
  // place.
  if (s != NOERROR || t == pColl->index.nBuiltAt) return s;
  return buildIndex(*pDb, pColl->viewId, &pColl->index);
}

STATUS NotesRuntime::NIFCloseCollection(HCOLLECTION hCollection) {
  std::lock_guard lock(m_mutex);
  return m_mColl.erase(hCollection) ? NOERROR : ERR_INVALID_HANDLE;
}

// Tumbler[0] is the 1-based position of the next entry, and 0 means the start. With 10 entries,
// Tumbler 0, skip 2 and return 3, entries 2..4 are returned and Tumbler becomes 6.
STATUS NotesRuntime::NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* pPos, WORD, DWORD nSkipCount, WORD,
                                    DWORD nReturnCount, DWORD nReturnMask, DHANDLE* phBuffer, WORD* pBufferLength,
                                    DWORD* pSkipped, DWORD* pReturned, WORD* pSignalFlags) {
  std::lock_guard lock(m_mutex);
  auto it = m_mColl.find(hCollection);
  if (it == m_mColl.end()) return ERR_INVALID_HANDLE;
  if (!pPos || !phBuffer) return ERR_BAD_ARGUMENT;
  const ViewIndex& idx = it->second.index;
  std::size_t nCount = idx.vIds.size();
  std::size_t nStart = pPos->Tumbler[0] ? pPos->Tumbler[0] - 1 : 0;
  std::size_t nSkipped = std::min<std::size_t>(nSkipCount, nStart < nCount ? nCount - nStart : 0);
  std::size_t i = nStart + nSkipped;
  bool bIds = nReturnMask & READ_MASK_NOTEID, bSummary = nReturnMask & READ_MASK_SUMMARY;
  // The limit is capped at 0xFFFF because the buffer length is reported as a WORD.
  std::size_t nLimit = std::min<std::size_t>(m_nReadLimit, 0xFFFF);
  std::string sOut;
  DWORD nReturned = 0;
  bool bStoppedByLimit = false;
  while (i < nCount && nReturned < nReturnCount) {
    std::size_t nEntry = (bIds ? 4 : 0) + (bSummary ? idx.vLen[i] : 0);
    // The first entry is always added even if it exceeds the limit, so every call makes progress.
    if (nReturned > 0 && sOut.size() + nEntry > nLimit) {
      bStoppedByLimit = true;
      break;
    }
    if (bIds) sOut.append(reinterpret_cast<const char*>(&idx.vIds[i]), 4);
    if (bSummary) sOut.append(idx.sSummaries, idx.vStart[i], idx.vLen[i]);
    ++i;
    ++nReturned;
  }
  pPos->Tumbler[0] = static_cast<DWORD>(i + 1);
  if (pSkipped) *pSkipped = static_cast<DWORD>(nSkipped);
  if (pReturned) *pReturned = nReturned;
  if (pBufferLength) *pBufferLength = static_cast<WORD>(std::min<std::size_t>(sOut.size(), 0xFFFF));
  // SIGNAL_MORE_TO_DO is set only when the size limit stopped the read, not when nReturnCount was
  // reached.
  if (pSignalFlags) *pSignalFlags = bStoppedByLimit ? SIGNAL_MORE_TO_DO : 0;
  *phBuffer = nReturned ? newMem(std::move(sOut)) : NULLHANDLE;
  return NOERROR;
}

STATUS NotesRuntime::NIFGetLastModifiedTime(HCOLLECTION hCollection, TIMEDATE* pTime) {
  std::lock_guard lock(m_mutex);
  CollectionState* pColl = nullptr;
  DbState* pDb = nullptr;
  Ticks t = 0;
  const STATUS s = collectionNow(hCollection, &pColl, &pDb, &t);
  // Reports the view's current modified time, which can differ from the time the index was built.
  if (s == NOERROR && pTime) *pTime = ticksToTimeDate(t);
  return s;
}

// --- design helpers ---

namespace {
// Creates a design note of class WCLASS, lets FILL set its items, saves it
// and reports its note ID.
template <class Fill>
STATUS createDesignNote(INotesApi& api, DBHANDLE hDb, WORD wClass, NOTEID* pNoteId, Fill fill) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteCreate(hDb, &h);
  if (s != NOERROR) return s;
  // The class is set before fill runs. The note is closed even when the update fails, and pNoteId
  // is set only on success.
  api.NSFNoteSetClass(h, wClass);
  fill(h);
  s = api.NSFNoteUpdate(h, 0);
  if (s == NOERROR && pNoteId) api.NSFNoteGetInfo(h, pNoteId, nullptr);
  api.NSFNoteClose(h);
  return s;
}
}  // namespace

STATUS createView(INotesApi& api, DBHANDLE hDb, const ViewDesign& design, NOTEID* pNoteId) {
  // Each design field becomes one item. The statuses of the individual setters are ignored, so
  // only create and update failures are reported.
  return createDesignNote(api, hDb, NOTE_CLASS_VIEW, pNoteId, [&](NOTEHANDLE h) {
    setText(api, h, "$TITLE", design.sTitle);
    setText(api, h, "$Flags", "-G40n^");
    setTextList(api, h, "$FormSelection", design.vForms);
    setTextList(api, h, "$Sort", design.vSort);
    setTextList(api, h, "$Summary", design.vSummary);
  });
}

STATUS createAgent(INotesApi& api, DBHANDLE hDb, const AgentDesign& design, NOTEID* pNoteId) {
  return createDesignNote(api, hDb, NOTE_CLASS_FILTER, pNoteId, [&](NOTEHANDLE h) {
    setText(api, h, "$TITLE", design.sTitle);
    // Trigger and enabled are stored as numbers; readAgent reads them back as %g text.
    setNumber(api, h, "$Trigger", design.nTrigger);
    setNumber(api, h, "$Enabled", design.bEnabled ? 1 : 0);
    setText(api, h, "$AgentImpl", design.sImplementation);
  });
}

// Opens the note and rejects any class other than NOTE_CLASS_FILTER with ERR_NOT_FOUND, leaving
// pDesign unchanged. bEnabled is true only for the text "1".
STATUS readAgent(INotesApi& api, DBHANDLE hDb, NOTEID noteId, AgentDesign* pDesign) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteOpen(hDb, noteId, 0, &h);
  if (s != NOERROR) return s;
  WORD nClass = 0;
  api.NSFNoteGetInfo(h, nullptr, &nClass);
  if (nClass != NOTE_CLASS_FILTER) {
    api.NSFNoteClose(h);
    return ERR_NOT_FOUND;
  }
  pDesign->sTitle = itemAsText(api, h, "$TITLE");
  // atoi parses the %g text of the number, so a missing item gives 0.
  pDesign->nTrigger = static_cast<WORD>(std::atoi(itemAsText(api, h, "$Trigger").c_str()));
  pDesign->bEnabled = itemAsText(api, h, "$Enabled") == "1";
  pDesign->sImplementation = itemAsText(api, h, "$AgentImpl");
  api.NSFNoteClose(h);
  return NOERROR;
}

}  // namespace notes
