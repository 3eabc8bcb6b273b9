/*
 * Loads chat rules and disclaimers from two views of the configuration database into immutable
 * sets and swaps them into the store. readRuleView walks the view's entry buffers and hands each
 * entry to readEntry, which fills one ChatRule or says why the document is bad. Init starts the
 * Notes runtime unless the host did, opens the database and both views, and calls loadSet for
 * each. RefreshRules compares modification stamps at most once per kRefreshSeconds and reloads
 * only a changed view. Term and the destructor close everything through closeAll; m_storeMutex is
 * recursive, so loads and Term can run inside Init and RefreshRules.
 */
#include "policy/ChatRules.h"

#include <cstring>
#include <new>
#include <utility>

#include "notes/NotesHelpers.h"

namespace chatwarden {

using namespace notes;

namespace {

constexpr STATUS kStatusNoMemory = ERR_MEMORY;           // 0x0107
constexpr STATUS kStatusBadField = ERR_ITEM_NOT_FOUND;   // 0x0207
constexpr STATUS kStatusBadAccess = ERR_INVALID_ALLOW_DENY;  // 0x3D42

// One summary value of a view entry.
struct Value {
  // p points into the view buffer, so it is read only while readRuleView holds that buffer locked;
  // every value kept is copied into a string.
  bool bFound = false;
  const char* p = nullptr;
  WORD nLen = 0;
  WORD nType = 0;
};

// Looks up one item of an entry's summary by name; bFound is false when the item is absent.
Value summaryValue(INotesApi& api, const void* pSummary, const char* pName) {
  Value v;
  v.bFound = api.NSFLocateSummaryValue(pSummary, pName, &v.p, &v.nLen, &v.nType);
  return v;
}

// Missing, zero-length, or a text list with no entries all count as empty; a nonempty value of any
// other type passes and is judged by the caller.
bool isEmpty(INotesApi& api, const Value& v) {
  if (!v.bFound || v.nLen == 0) return true;
  return v.nType == TYPE_TEXT_LIST && api.ListGetNumEntries(v.p, false) == 0;
}

// Reads one entry into RULE. Returns 0, or the status that fails the load
// (traced), with the reason in SWHY.
STATUS readEntry(ITrace& trace, INotesApi& api, const void* pSummary, bool bDisclaimers, ChatRule& rule,
                 bool& bHasAllow, std::string& sWhy) {
  char aText[512];
  // A missing or empty name becomes one built from the note ID; a name of another type leaves
  // bHasName false, so displayName gives "(no name)".
  const Value name = summaryValue(api, pSummary, "rule.name");
  if (!name.bFound || name.nLen == 0) {
    std::snprintf(aText, sizeof aText, "Rule Note ID 0x%04X", rule.noteId);
    rule.name = aText;
    rule.bHasName = true;
  } else if (name.nType == TYPE_TEXT) {
    rule.name.assign(name.p, name.nLen);
    rule.bHasName = true;
  }
  const char* pRule = rule.displayName();

  // Both pattern items are required; character 5 of the item name is 'f' only for "rule.from",
  // which picks the list to fill and the trace prefix.
  for (const char* pItem : {"rule.from", "rule.to"}) {
    std::vector<std::string>& vList = pItem[5] == 'f' ? rule.fromList : rule.toList;
    const Value v = summaryValue(api, pSummary, pItem);
    STATUS s = 0;
    if (isEmpty(api, v)) {
      trace.traceMessage("...->ERROR: Field '%s' not found on rule '%s' (0x%04X)", pItem, pRule, rule.noteId);
      sWhy = std::string("field '") + pItem + "' is missing or empty";
      return kStatusBadField;
    }
    if (v.nType == TYPE_TEXT) {
      vList.emplace_back(v.p, v.nLen);
    } else if (v.nType == TYPE_TEXT_LIST) {
      const WORD nEntries = api.ListGetNumEntries(v.p, false);
      // Entries are read until the first failing ListGetText; entries already appended stay, but
      // the whole document is rejected with that status.
      for (WORD i = 0; i < nEntries && s == 0; ++i) {
        char* pEntry = nullptr;
        WORD nEntryLen = 0;
        s = api.ListGetText(v.p, false, i, &pEntry, &nEntryLen);
        if (s == 0) vList.emplace_back(pEntry, nEntryLen);
      }
    } else {
      trace.traceMessage("%sERROR: Unexpected field type 0x%X found for field '%s' in rule '%s' (0x%04X)",
                         pItem[5] == 'f' ? "->" : "...->", v.nType, pItem, pRule, rule.noteId);
      s = kStatusBadField;
      char aType[16];
      std::snprintf(aType, sizeof aType, "0x%X", v.nType);
      // The specific reason is set here so the generic text below, which only fills an empty sWhy,
      // does not replace it.
      sWhy = std::string("field '") + pItem + "' has the type " + aType + ", not text or a text list";
    }
    if (s != 0) {
      trace.traceMessage("...->ERROR loading field '%s' from rule '%s' (0x%04X): %s", pItem, pRule, rule.noteId,
                         notes::statusText(api, s).c_str());
      if (sWhy.empty()) sWhy = std::string("field '") + pItem + "' cannot be read: " + notes::statusText(api, s);
      return s;
    }
  }

  const Value msg = summaryValue(api, pSummary, "rule.message");
  if (msg.bFound && msg.nType == TYPE_TEXT && msg.nLen > 0) {
    rule.message.assign(msg.p, msg.nLen);
    // NUL separators of a stored multi-line text become line feeds; a
    // final NUL ends the text.
    for (std::size_t i = 0; i + 1 < rule.message.size(); ++i)
      if (rule.message[i] == '\0') rule.message[i] = '\n';
    // Example: a stored text a, NUL, b, NUL becomes a, line feed, b, NUL after the loop, which
    // skips the last byte; popping that NUL leaves two lines.
    if (rule.message.back() == '\0') rule.message.pop_back();
    rule.bHasMessage = true;
  } else if (bDisclaimers && (!msg.bFound || msg.nLen == 0)) {
    // Only disclaimers note a missing text; a rule without one just keeps bHasMessage false.
    trace.traceMessage("...->NOTE: no message text in disclaimer '%s' (0x%04X)", pRule, rule.noteId);
  }

  // Disclaimers keep their n-way flag in access and skip the Allow/Deny check, so they never set
  // bHasAllow; only a text starting with '1' is n-way.
  if (bDisclaimers) {
    const Value nway = summaryValue(api, pSummary, "rule.nway");
    rule.access = nway.bFound && nway.nType == TYPE_TEXT && nway.nLen > 0 && nway.p[0] == '1' ? kDisclaimerNway : 0;
    return 0;
  }
  const Value access = summaryValue(api, pSummary, "rule.access");
  if (isEmpty(api, access)) {
    trace.traceMessage("->ERROR: Field '%s' not found in rule '%s' (0x%04X)", "rule.access", pRule, rule.noteId);
    sWhy = "field 'rule.access' is missing or empty";
    return kStatusBadField;
  }
  // Only the first character decides: "1" or "1x" is Allow, "0" is Deny. A nonempty value that is
  // not plain text, such as a text list, passes with access left at kAccessUnset.
  if (access.nType == TYPE_TEXT) {
    if (access.p[0] == '1') {
      rule.access = kAccessAllow;
      bHasAllow = true;
    } else if (access.p[0] == '0') {
      rule.access = kAccessDeny;
    } else {
      trace.traceMessage(
          "...->ERROR: Invalid value '%c' found in Allow/Deny field '%s' in rule '%s' (0x%04X) - halting execution.",
          access.p[0], "rule.access", pRule, rule.noteId);
      sWhy = std::string("field 'rule.access' holds '") + std::string(access.p, access.nLen) +
             "', not \"1\" (Allow) or \"0\" (Deny)";
      return kStatusBadAccess;
    }
  }
  return 0;
}

}  // namespace

STATUS readRuleView(ITrace& trace, INotesApi& api, HCOLLECTION hCollection, bool bDisclaimers, RuleSet& set,
                    std::vector<LoadProblem>* pProblems) {
  // nFirst keeps the first failing entry status, so with pProblems reading goes on and the
  // earliest problem is still returned.
  STATUS nFirst = 0;
  // pos carries the position across calls, so each NIFReadEntries made while SIGNAL_MORE_TO_DO is
  // set resumes where the previous buffer ended.
  COLLECTIONPOSITION pos{};
  WORD nSignal = 0;
  do {
    DHANDLE hBuffer = NULLHANDLE;
    DWORD nReturned = 0;
    const STATUS s = api.NIFReadEntries(hCollection, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD,
                                        READ_MASK_NOTEID | READ_MASK_SUMMARY, &hBuffer, nullptr, nullptr, &nReturned,
                                        &nSignal);
    if (s != 0) {
      trace.traceMessage("...->ERROR reading view '%s' in Parlantis configuration database %s: %s",
                         bDisclaimers ? kDisclaimerViewName : kRulesViewName, kConfigDbName,
                         notes::statusText(api, s).c_str());
      // A failure to read the view is recorded with note ID 0 and an empty name, since no single
      // document is involved.
      if (pProblems) pProblems->push_back(LoadProblem{0, "", s, "the view cannot be read: " + notes::statusText(api, s)});
      return s;
    }
    // No buffer means no entries are left.
    if (hBuffer == NULLHANDLE) break;
    const char* p = static_cast<const char*>(api.OSLockObject(hBuffer));
    STATUS nEntryStatus = 0;
    for (DWORD i = 0; i < nReturned && p; ++i) {
      ChatRule rule;
      // Each entry is a four-byte note ID followed by a summary whose first two bytes give its
      // length; p advances by that length to the next entry.
      std::memcpy(&rule.noteId, p, 4);
      const char* pSummary = p + 4;
      WORD nTable = 0;
      std::memcpy(&nTable, pSummary, 2);
      p = pSummary + nTable;
      bool bHasAllow = false;
      std::string sWhy;
      const STATUS sEntry = readEntry(trace, api, pSummary, bDisclaimers, rule, bHasAllow, sWhy);
      if (sEntry != 0) {
        if (nFirst == 0) nFirst = sEntry;
        // Without a problem list the first bad document stops the read; the buffer is still
        // unlocked and freed below before its status is returned.
        if (!pProblems) {
          nEntryStatus = sEntry;
          break;
        }
        pProblems->push_back(LoadProblem{rule.noteId, rule.displayName(), sEntry, sWhy});
        continue;
      }
      // One Allow rule anywhere is enough to flag the whole set.
      if (bHasAllow) set.bHasAllowRules = true;
      // Grown geometrically: ten records at a time would copy a large set
      // over and over.
      set.vRules.push_back(std::move(rule));
    }
    // Every buffer is unlocked and freed, including one abandoned at a bad entry, before the next
    // batch is requested.
    api.OSUnlockObject(hBuffer);
    api.OSMemFree(hBuffer);
    if (nEntryStatus != 0) return nEntryStatus;
  } while (nSignal & SIGNAL_MORE_TO_DO);
  return nFirst;
}

ChatRules::ChatRules(ITrace& trace, INotesApi& api, win::IClock& clock, win::IProcess& process,
                     std::function<std::uint32_t()> traceLevel)
    : m_rTrace(trace), m_rApi(api), m_rClock(clock), m_rProcess(process), m_traceLevel(std::move(traceLevel)) {
  m_rTrace.traceMessage("..+ChatRules::ChatRules()");
  m_rTrace.traceMessage("..-ChatRules::ChatRules()");
}

ChatRules::~ChatRules() {
  // The owner goes away (the library is unloaded): whatever Init opened is
  // closed, so the runtime it started does not outlive it.
  std::lock_guard lock(m_storeMutex);
  // Runs on whatever thread destroys the store; closeAll(false) traces nothing and uses trace
  // level 0, so every handle is closed.
  if (m_bInitDone || m_bNotesReady) closeAll(false);
}

std::string ChatRules::statusText(STATUS nStatus) { return notes::statusText(m_rApi, nStatus); }

std::string ChatRules::stampText(const TIMEDATE& td) {
  char a[81] = {};
  WORD n = 0;
  // The buffer holds 80 characters plus a terminator the zero fill guarantees; a failed conversion
  // gives an empty string.
  if (m_rApi.ConvertTIMEDATEToText(&td, a, sizeof a - 1, &n) != 0) return {};
  return std::string(a, n);
}

RuleSetPtr ChatRules::rules() const {
  // Copying the shared pointer under m_setMutex gives the caller its own reference, so a reload
  // that swaps the member cannot free the set mid-call.
  std::lock_guard lock(m_setMutex);
  return m_pRules;
}

RuleSetPtr ChatRules::disclaimers() const {
  std::lock_guard lock(m_setMutex);
  return m_pDisclaimers;
}

STATUS ChatRules::openView(const char* pView, HCOLLECTION* phCollection, const char* pTraceName) {
  NOTEID viewId = 0;
  STATUS s = m_rApi.NIFFindDesignNoteExt(m_hConfigDb, pView, NOTE_CLASS_VIEW, "-G40n^", &viewId);
  if (s != 0) {
    m_rTrace.traceMessage("...->ERROR finding view '%s' in Parlantis configuration database %s: %s", pView,
                          kConfigDbName, statusText(s).c_str());
    return s;
  }
  // If the open fails, *phCollection is reset to 0 so closeAll has nothing to close for this view.
  s = m_rApi.NIFOpenCollection(m_hConfigDb, m_hConfigDb, viewId, 0, phCollection);
  if (s != 0) {
    m_rTrace.traceMessage("...->ERROR opening view '%s' in Parlantis configuration database %s: %s", pView,
                          kConfigDbName, statusText(s).c_str());
    *phCollection = 0;
    return s;
  }
  m_rTrace.traceMessage("...->opened %s 0x%04X", pTraceName, *phCollection);
  // The collection is brought up to date before its first read, and that status becomes openView's
  // result.
  return m_rApi.NIFUpdateCollection(*phCollection);
}

STATUS ChatRules::Init(std::uint32_t nFlags, std::uint32_t* pInitFlags) {
  std::lock_guard lock(m_storeMutex);
  // 0xDEAD in the trace only marks an absent pInitFlags.
  m_rTrace.traceMessage("..+ChatRules::Init(0x%04X, 0x%04X)", nFlags, pInitFlags ? *pInitFlags : 0xDEADu);
  // A second Init returns 0 without touching anything.
  if (m_bInitDone) {
    m_rTrace.traceMessage("...->Already init'd");
    return 0;
  }
  // The Init thread is recorded before any step that can fail, because Term, called below on
  // failure, acts only on this thread.
  m_initThread = std::this_thread::get_id();
  m_dwInitThread = m_rProcess.threadId();
  STATUS s = 0;
  if (!(nFlags & kNotesInitByHost)) {
    s = m_rApi.NotesInit();
    if (s != 0) {
      m_rTrace.traceMessage("...->ERROR 0x%04X initializing Lotus Domino", s);
    } else {
      m_rTrace.traceMessage("...->NotesInit'd on thread 0x%04X", m_dwInitThread);
      // Having started the runtime, this adds kNotesInitByHost to the caller's flags, so a later
      // Init given those flags will not start it again.
      if (pInitFlags) *pInitFlags |= nFlags | kNotesInitByHost;
      m_bNotesInitByUs = true;
    }
  } else {
    if (pInitFlags) *pInitFlags |= nFlags;
    m_bNotesInitByUs = false;
    m_rTrace.traceMessage("...->Notes was init'd outside, so we didn't call NotesInit on thread 0x%04X",
                          m_dwInitThread);
  }
  // Each step runs only if all before it succeeded, so the first failing status is the one
  // returned.
  if (s == 0) {
    m_bNotesReady = true;
    s = m_rApi.NSFDbOpen(kConfigDbName, &m_hConfigDb);
    if (s != 0) {
      m_rTrace.traceMessage("...->ERROR opening Parlantis configuration database %s: %s", kConfigDbName,
                            statusText(s).c_str());
      m_hConfigDb = 0;
    }
  }
  if (s == 0) s = openView(kRulesViewName, &hCollection, "hCollection");
  if (s == 0) s = LoadRules();
  if (s == 0) s = openView(kDisclaimerViewName, &m_hDisclaimerCollection, "m_hDisclaimerCollection");
  if (s == 0) s = LoadDisclaimers();
  if (s != 0) {
    // Term closes whatever was opened so far; the mutex is recursive, so taking it again on this
    // thread does not deadlock.
    Term();
    m_rTrace.traceMessage("..-ChatRules::Init(): 0x%04X", s);
    return s;
  }
  m_bInitDone = true;
  m_rTrace.traceMessage("..-ChatRules::Init(): 0x%04X", 0u);
  return 0;
}

void ChatRules::closeAll(bool bTraced) {
  // With bTraced false the level is 0 and every handle is closed. Example: level 3 leaves the
  // rules view open, 4 both views, 5 the database too.
  const std::uint32_t nLevel = bTraced && m_traceLevel ? m_traceLevel() : 0;
  if (m_bNotesReady) {
    // A high trace level leaves handles open, a diagnostic mode.
    if (nLevel < 3 && hCollection) {
      if (bTraced) m_rTrace.traceMessage("...->closing hCollection 0x%04X", hCollection);
      m_rApi.NIFCloseCollection(hCollection);
      hCollection = 0;
    }
    if (nLevel < 4 && m_hDisclaimerCollection) {
      if (bTraced) m_rTrace.traceMessage("...->closing m_hDisclaimerCollection 0x%04X", m_hDisclaimerCollection);
      m_rApi.NIFCloseCollection(m_hDisclaimerCollection);
      m_hDisclaimerCollection = 0;
    }
    if (nLevel < 5 && m_hConfigDb) {
      m_rApi.NSFDbClose(m_hConfigDb);
      m_hConfigDb = 0;
    }
  } else if (bTraced) {
    m_rTrace.traceMessage("...->Notes was not init'd, skipping Notes cleanup");
  }
  // The store's references are moved out under m_setMutex, so readers from now on get null. The
  // sets themselves go when their last holder, perhaps a running call, lets go.
  RuleSetPtr pRules, pDisclaimers;
  {
    std::lock_guard lock(m_setMutex);
    pRules = std::move(m_pRules);
    pDisclaimers = std::move(m_pDisclaimers);
    m_pRules.reset();
    m_pDisclaimers.reset();
    // A null identity tells sessions that no disclaimer set is in force.
    m_pDisclaimersIdentity.store(nullptr, std::memory_order_release);
  }
  if (bTraced) {
    FreeRules(pRules);
    FreeDisclaimers(pDisclaimers);
  }
  if (m_bNotesReady) {
    // NotesTerm is called only when this store started the runtime.
    if (m_bNotesInitByUs) {
      m_rApi.NotesTerm();
      m_bNotesInitByUs = false;
      m_bNotesReady = false;
      if (bTraced) m_rTrace.traceMessage("...->NotesTerm'd because we init'd");
    } else if (bTraced) {
      m_rTrace.traceMessage("...->NotesTerm not called because not init'd by us");
    }
  }
  // After this, the next RefreshRules checks at once instead of trusting an old check time.
  m_bRefreshChecked = false;
}

STATUS ChatRules::Term() {
  std::lock_guard lock(m_storeMutex);
  m_rTrace.traceMessage("..+ChatRules::Term()");
  if (!m_bInitDone) m_rTrace.traceMessage("...->NOTE: inside Term, init did not complete");
  // On any other thread Term returns 0 without closing anything.
  if (std::this_thread::get_id() != m_initThread) {
    m_rTrace.traceMessage("...->skipping Term for thread 0x%04X because we init'd on thread 0x%04X",
                          m_rProcess.threadId(), m_dwInitThread);
    m_rTrace.traceMessage("..-ChatRules::Term()");
    return 0;
  }
  // An exception in closeAll is traced and swallowed, and m_bInitDone keeps its value.
  try {
    closeAll(true);
    m_bInitDone = false;
  } catch (...) {
    m_rTrace.traceMessage("...->Exception occured during Term");
  }
  m_rTrace.traceMessage("..-ChatRules::Term()");
  return 0;
}

// The trace of releasing the store's reference to a set; the memory goes
// with the last reader.
void ChatRules::traceFree(const RuleSetPtr& pSet, const char* pMethod, const char* pPlural, const char* pOne) {
  // The set's address appears only as a trace identifier, next to the rule count or 0 for no set.
  m_rTrace.traceMessage("..+ChatRules::%s(): 0x%X, %d", pMethod,
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pSet.get())),
                        pSet ? static_cast<int>(pSet->vRules.size()) : 0);
  if (!pSet) {
    m_rTrace.traceMessage("..-ChatRules::%s(): No %s to free.", pMethod, pPlural);
    return;
  }
  // The per-item lines are skipped entirely when tracing is off, so a large set costs no loop.
  if (m_rTrace.isTraceEnabled()) {
    const int n = static_cast<int>(pSet->vRules.size());
    for (int i = 1; i <= n; ++i) m_rTrace.traceMessage("...->Freeing %s %d of %d", pOne, i, n);
  }
  m_rTrace.traceMessage("..-ChatRules::%s()", pMethod);
}

void ChatRules::FreeRules(const RuleSetPtr& pSet) { traceFree(pSet, "FreeRules", "rules", "rule"); }

void ChatRules::FreeDisclaimers(const RuleSetPtr& pSet) {
  traceFree(pSet, "FreeDisclaimers", "disclaimers", "disclaimer");
}

STATUS ChatRules::LoadRules() { return loadSet(false); }
STATUS ChatRules::LoadDisclaimers() { return loadSet(true); }

STATUS ChatRules::loadSet(bool bDisclaimers) {
  std::lock_guard lock(m_storeMutex);
  const char* pWhat = bDisclaimers ? "LoadDisclaimers" : "LoadRules";
  m_rTrace.traceMessage("..+ChatRules::%s()", pWhat);
  const HCOLLECTION hView = bDisclaimers ? m_hDisclaimerCollection : hCollection;
  TIMEDATE tdData{}, tdView{};
  // Stamps are taken before the read, so a change made during the read differs from the stored
  // stamps and triggers another load at the next check.
  m_rApi.NSFDbModifiedTime(m_hConfigDb, &tdData, nullptr);
  m_rApi.NIFGetLastModifiedTime(hView, &tdView);
  auto pSet = std::make_shared<RuleSet>();
  STATUS s = 0;
  try {
    // Without a problem list the first bad document fails the whole load.
    s = readRuleView(m_rTrace, m_rApi, hView, bDisclaimers, *pSet, nullptr);
    if (s == 0) pSet->buildIndex();
  } catch (const std::bad_alloc&) {
    // The traced size is an estimate: the entries read so far plus ten, times the record size.
    m_rTrace.traceMessage("...->ERROR: Out of memory while trying to allocate %d bytes for storing %d rules",
                          static_cast<int>((pSet->vRules.size() + 10) * sizeof(ChatRule)),
                          static_cast<int>(pSet->vRules.size() + 10));
    s = kStatusNoMemory;
  }
  if (s == 0) {
    // An empty view loads as no set at all: nothing to match.
    RuleSetPtr pNew = pSet->vRules.empty() ? RuleSetPtr() : RuleSetPtr(pSet);
    const int nCount = static_cast<int>(pSet->vRules.size());
    RuleSetPtr pOld;
    if (bDisclaimers) {
      // The set records the generation it is published as; the counter still advances when the
      // view is empty and no set is published.
      pSet->nGeneration = m_nDisclaimerGeneration.load() + 1;
      {
        std::lock_guard setLock(m_setMutex);
        pOld = std::exchange(m_pDisclaimers, pNew);
        // The identity changes together with the pointer under the same lock.
        m_pDisclaimersIdentity.store(m_pDisclaimers.get(), std::memory_order_release);
        ++m_nDisclaimerGeneration;
      }
      // The old set is released outside m_setMutex; readers still holding it keep it alive.
      FreeDisclaimers(pOld);
      // Stamps are stored only after a successful load, so RefreshRules compares against the set
      // actually in force.
      m_tdDisclaimerView = tdView;
      m_tdDisclaimerData = tdData;
      m_rTrace.traceMessage("...->Loaded %d rules", nCount);
      m_rTrace.traceMessage("...->Loaded %d disclaimer rules", nCount);
    } else {
      {
        std::lock_guard setLock(m_setMutex);
        pOld = std::exchange(m_pRules, pNew);
      }
      FreeRules(pOld);
      m_tdRulesView = tdView;
      m_tdRulesData = tdData;
      m_rTrace.traceMessage("...->Loaded %d rules", nCount);
    }
  }
  // On failure the partial set goes away here; the set in force and the
  // stamps stay, so the next change check tries again.
  m_rTrace.traceMessage("..-ChatRules::%s(): 0x%04X", pWhat, s);
  return s;
}

STATUS ChatRules::RefreshRules() {
  m_rTrace.traceMessage("..+ChatRules::RefreshRules()");
  if (!m_bNotesReady) {
    m_rTrace.traceMessage("..-ChatRules::RefreshRules(): Notes not init'd");
    return 0;
  }
  // Example: after a check at 100 s, calls at 150 s return at once; at 160 s, 60 is not below
  // kRefreshSeconds and the check runs. This test takes no lock.
  const std::time_t tNow = m_rClock.now();
  if (m_bRefreshChecked && tNow - m_tLastRefreshCheck.load() < kRefreshSeconds) {
    m_rTrace.traceMessage("..-ChatRules::RefreshRules(): Cache still valid");
    return 0;
  }
  // One thread checks; the others go on with the sets in force.
  std::unique_lock lock(m_storeMutex, std::try_to_lock);
  if (!lock.owns_lock() || !m_bNotesReady || !m_hConfigDb ||
      (m_bRefreshChecked && tNow - m_tLastRefreshCheck.load() < kRefreshSeconds)) {
    m_rTrace.traceMessage("..-ChatRules::RefreshRules(): Cache still valid");
    return 0;
  }
  m_rTrace.traceMessage("...->Checking for chat rule updates");
  // The check time is recorded before the stamps are read, so a failing reload is retried only
  // after another interval.
  m_tLastRefreshCheck = tNow;
  m_bRefreshChecked = true;
  TIMEDATE tdData{};
  m_rApi.NSFDbModifiedTime(m_hConfigDb, &tdData, nullptr);
  STATUS s = 0;
  // Side binds the stored stamps by reference, so the loop updates the members themselves; the
  // handle is a copy.
  struct Side {
    HCOLLECTION h;
    TIMEDATE& tdView;
    TIMEDATE& tdStoredData;
    const char* pView;
    const char* pUpdated;
    bool bDisclaimers;
  };
  for (const Side& side : {Side{hCollection, m_tdRulesView, m_tdRulesData, "Rules", "Rules view updated", false},
                           Side{m_hDisclaimerCollection, m_tdDisclaimerView, m_tdDisclaimerData, "Disclaimers",
                                "Disclaimer view updated", true}}) {
    // An unchanged database stamp rules out any change to this view.
    if (m_rApi.TimeDateCompare(&tdData, &side.tdStoredData) == 0) continue;
    m_rTrace.traceMessage("...->Data has been modified, %.*s != %.*s, checking %s view...", 80,
                          stampText(side.tdStoredData).c_str(), 80, stampText(tdData).c_str(), side.pView);
    // The view is refreshed before its own stamp is read, so a change to its documents shows in
    // tdView.
    m_rApi.NIFUpdateCollection(side.h);
    TIMEDATE tdView{};
    m_rApi.NIFGetLastModifiedTime(side.h, &tdView);
    if (m_rApi.TimeDateCompare(&tdView, &side.tdView) != 0) {
      m_rTrace.traceMessage("...->%s, %.*s != %.*s, reloading %s...", side.pUpdated, 80,
                            stampText(side.tdView).c_str(), 80, stampText(tdView).c_str(),
                            side.bDisclaimers ? "disclaimers" : "rules");
      // loadSet takes the recursive mutex again and stores both stamps on success; on failure they
      // stay old, so the next check tries again. s is overwritten for each side, so the later
      // load's status wins.
      s = loadSet(side.bDisclaimers);
    } else {
      // A change outside the view: one comparison next time.
      side.tdStoredData = tdData;
    }
  }
  m_rTrace.traceMessage("..-ChatRules::RefreshRules(): 0x%04X", s);
  return s;
}

}  // namespace chatwarden
