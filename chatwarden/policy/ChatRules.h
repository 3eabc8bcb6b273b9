// The rule store: chat rules and disclaimers from the configuration
// database "prlconfig.nsf" (views "$vwWall" and "$vwDisclaimer"), the
// admission of two users to a chat, and the disclaimer texts handed to the
// host.
//
// The host may call the plug-in from several threads. The loaded sets are
// immutable and held by shared ownership: a reader takes the current set
// once per call and keeps it to the end of that call, and a reload installs
// a new set whole, so no call ever reads a set being freed. The database
// handles, the stamps and the loads are guarded by one mutex; the check
// whether a minute has passed costs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Trace.h"
#include "notes/NotesApi.h"
#include "policy/ChatRule.h"
#include "stdda_cl.h"
#include "win/Clock.h"
#include "win/Process.h"

namespace chatwarden {

inline constexpr const char* kConfigDbName = "prlconfig.nsf";
inline constexpr const char* kRulesViewName = "$vwWall";
inline constexpr const char* kDisclaimerViewName = "$vwDisclaimer";
inline constexpr std::uint32_t kNotesInitByHost = 2;  // Init flag: the host started the Notes runtime
inline constexpr std::time_t kRefreshSeconds = 60;

// Where disclaimer texts handed out are written: the session's transcript.
class IDisclaimerLog {
 public:
  virtual ~IDisclaimerLog() = default;
  // Logs TEXT as a message without sender and receiver; returns
  // ST_DDA_API_OK or the transcript's error code.
  virtual std::int32_t logDisclaimer(const char* pText) = 0;
};

// A document that keeps a set from loading, and why.
struct LoadProblem {
  std::uint32_t noteId = 0;
  std::string sName;
  notes::STATUS nStatus = 0;
  std::string sWhy;
};

// Reads every entry of the open view HCOLLECTION into SET (rules, or with
// BDISCLAIMERS the disclaimers), tracing as the store does. Without
// PPROBLEMS the first bad document ends the read with its status; with it,
// every bad document is recorded there, the others are read, and the status
// of the first problem is returned.
notes::STATUS readRuleView(ITrace& trace, notes::INotesApi& api, notes::HCOLLECTION hCollection, bool bDisclaimers,
                           RuleSet& set, std::vector<LoadProblem>* pProblems);

// How an admission question was decided, for the trace and for prlpolicy.
struct AdmissionDecision {
  enum class Reason { NoRules, RuleDecided, NoMatchNoAllowRules, NoMatchAllowRulesExist, Error };
  std::int32_t nResult = ST_DDA_API_CHAT_DENIED;
  Reason reason = Reason::Error;
  std::string sFrom, sTo;  // as matched: "," made "/", at most 256 characters
  std::vector<std::string> vFromNames, vToNames;
  bool bToNamesBuilt = false;
  int iMatchingRule = -1;
  bool bReverse = false;  // the from user matched the rule's To list
  std::string sFromName, sFromPattern, sToName, sToPattern;  // what matched, for the deciding rule
  notes::STATUS nStatus = 0;
  std::string sError;         // the cause of an error refusal
  bool bHasMessage = false;   // refusal text
  std::string sMessage;
  RuleSetPtr pRules;          // the set that was asked
};

class ChatRules {
 public:
  // TRACELEVEL reads "TraceSametime" as a number (Term leaves handles open
  // at high levels, a diagnostic mode).
  ChatRules(ITrace& trace, notes::INotesApi& api, win::IClock& clock, win::IProcess& process,
            std::function<std::uint32_t()> traceLevel);
  // Closes what Init opened, on whatever thread the owner goes away.
  ~ChatRules();
  ChatRules(const ChatRules&) = delete;
  ChatRules& operator=(const ChatRules&) = delete;

  // Starts the Notes runtime (unless FLAGS has kNotesInitByHost), opens the
  // database and both views and loads both sets. ORs the flags into
  // *PINITFLAGS. Returns a Notes status, 0 on success; a failure leaves
  // nothing open.
  notes::STATUS Init(std::uint32_t nFlags, std::uint32_t* pInitFlags);
  // Closes everything and frees both sets; only on the thread that ran Init.
  notes::STATUS Term();
  // At most once a minute: reloads a set whose view changed. Returns the
  // status of the last load it ran, 0 when none ran.
  notes::STATUS RefreshRules();
  notes::STATUS LoadRules();
  notes::STATUS LoadDisclaimers();
  // Traces the release of the store's reference to a set.
  void FreeRules(const RuleSetPtr& pSet);
  void FreeDisclaimers(const RuleSetPtr& pSet);

  // The current sets (null when none is loaded), held for one call.
  RuleSetPtr rules() const;
  RuleSetPtr disclaimers() const;
  // Which disclaimer set is in force, without taking a share of it: a
  // session compares it with the set it holds on every message.
  const void* disclaimersIdentity() const { return m_pDisclaimersIdentity.load(std::memory_order_acquire); }
  std::int32_t disclaimerGeneration() const { return m_nDisclaimerGeneration.load(); }
  bool notesReady() const { return m_bNotesReady.load(); }
  bool initDone() const { return m_bInitDone.load(); }

  // ST_DDA_API_OK, or ST_DDA_API_CHAT_DENIED with the refusal text (malloc,
  // for the host) in *PPDENYMESSAGE when it is given. Fails closed.
  std::int32_t isSessionAllowed(const char* pFrom, const char* pTo, char** ppDenyMessage);
  // The same decision with everything that led to it.
  AdmissionDecision decide(const char* pFrom, const char* pTo);

  // Adds to SET (indices into PDISCLAIMERS, ascending, no repeats) every
  // disclaimer that applies to the pair; with BNWAYONLY only n-way ones.
  // ST_DDA_API_OK or ST_DDA_API_CHAT_DENIED (an error; the text "Chat
  // prohibited by your administrator." in *PPDENYMESSAGE when given).
  std::int32_t UpdateDisclaimers(const RuleSetPtr& pDisclaimers, const char* pFrom, const char* pTo, bool bNwayOnly,
                                 std::vector<std::int32_t>& set, char** ppDenyMessage);
  // Makes the server messages of the disclaimers in SET (see the flags in
  // stdda_cl.h) and logs each text through PLOG (may be null). PFROM and
  // PTO are null for a place. ST_DDA_API_OK for an empty set,
  // ST_DDA_API_SRV_MSGS, ST_DDA_API_CHAT_DENIED or the log's error code.
  std::int32_t GetDisclaimers(const RuleSetPtr& pDisclaimers, IDisclaimerLog* pLog,
                              const std::vector<std::int32_t>& set, const char* pFrom, const char* pTo,
                              SrvMsg** ppSrvMessages, std::int32_t* pIndicator, std::uint32_t nFlags, const char* pMsg,
                              std::uint32_t nMsgLen, char** ppDenyMessage);

  // NAME as rules see it: "," becomes "/", at most 256 characters.
  static std::string notesName(const char* pName);
  // PATTERN with its first "%s" replaced by NAME; every other "%" stays as
  // it is (administrators' texts are never format strings).
  static std::string fillName(std::string_view sPattern, std::string_view sName);
  // The abbreviated form of a Notes name (CN=A/O=B -> A/B), or the name.
  std::string abbreviate(const std::string& sName);
  // The Notes text of a status.
  std::string statusText(notes::STATUS nStatus);

 private:
  // A names list through the Notes library.
  notes::STATUS buildNamesList(const std::string& sName, std::vector<std::string>& vNames);
  notes::STATUS loadSet(bool bDisclaimers);
  notes::STATUS openView(const char* pView, notes::HCOLLECTION* phCollection, const char* pTraceName);
  void closeAll(bool bTraced);
  void traceFree(const RuleSetPtr& pSet, const char* pMethod, const char* pPlural, const char* pOne);
  std::string stampText(const notes::TIMEDATE& td);

  ITrace& m_rTrace;
  notes::INotesApi& m_rApi;
  win::IClock& m_rClock;
  win::IProcess& m_rProcess;
  std::function<std::uint32_t()> m_traceLevel;

  mutable std::mutex m_setMutex;  // guards the two set pointers only
  RuleSetPtr m_pRules;
  RuleSetPtr m_pDisclaimers;
  std::atomic<const void*> m_pDisclaimersIdentity{nullptr};  // m_pDisclaimers.get(), set with it
  std::atomic<std::int32_t> m_nDisclaimerGeneration{0};

  std::recursive_mutex m_storeMutex;  // Init, Term, refresh, loads; handles and stamps
  std::thread::id m_initThread;
  std::uint32_t m_dwInitThread = 0;
  notes::DBHANDLE m_hConfigDb = 0;
  notes::HCOLLECTION hCollection = 0;
  notes::TIMEDATE m_tdRulesView{};
  notes::TIMEDATE m_tdRulesData{};
  notes::HCOLLECTION m_hDisclaimerCollection = 0;
  notes::TIMEDATE m_tdDisclaimerView{};
  notes::TIMEDATE m_tdDisclaimerData{};
  std::atomic<bool> m_bInitDone{false};
  std::atomic<bool> m_bNotesReady{false};
  bool m_bNotesInitByUs = false;

  std::atomic<bool> m_bRefreshChecked{false};
  std::atomic<std::time_t> m_tLastRefreshCheck{0};
};

}  // namespace chatwarden
