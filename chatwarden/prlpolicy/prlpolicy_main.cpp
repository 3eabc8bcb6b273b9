// prlpolicy: explains the chat policy to administrators with the plug-in's
// own rule store: may two users chat, which rule decided and why, what the
// refused user reads, and which disclaimers a chat between them carries.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "policy/ChatRules.h"
#include "win/Clock.h"
#include "win/Process.h"

using namespace chatwarden;

namespace {

// Printed for --help, and after an error line for bad usage; the exit codes it lists are those
// returned by main, runCheck and runRules.
const char* const kUsage =
    "Usage: prlpolicy [--trace] check FROM TO\n"
    "       prlpolicy [--trace] rules\n"
    "\n"
    "Explains the chat policy that the chat logging plug-in enforces, with the plug-in's own rule\n"
    "store, from prlconfig.nsf of the stand-in server that NOTES_INI names (else notes.ini in the\n"
    "working directory).\n"
    "\n"
    "  check FROM TO  whether user FROM may start a chat with user TO: the rule that decided (its\n"
    "                 name, note id and the direction it matched in) or why no rule did, the text\n"
    "                 the refused user reads, both users' names lists, and the disclaimers a\n"
    "                 two-party chat and a place with both would deliver\n"
    "  rules          the loaded rules and disclaimers in view order, and every document that keeps\n"
    "                 a set from loading, with the reason\n"
    "  --trace        the rule store's trace lines on standard error\n"
    "\n"
    "Exit status: 0 allowed (check) or listed (rules); 1 refused; 2 bad usage; 3 the rules cannot\n"
    "be loaded (the plug-in would not start, or keeps its previous rules).\n";

// The store's trace, on standard error when asked for.
class ConsoleTrace final : public ITrace {
 public:
  // The base class takes the on/off flag; hex dumps are never printed here.
  explicit ConsoleTrace(bool bOn) : ITrace(bOn) {}
  void traceHexDump(const void*, std::size_t) override {}

 private:
  // Each trace line goes to standard error with a "trace: " prefix, leaving standard output for
  // the report.
  void writeTraceMessage(const char* pFormat, ...) override {
    va_list args;
    va_start(args, pFormat);
    std::fputs("trace: ", stderr);
    std::vfprintf(stderr, pFormat, args);
    std::fputc('\n', stderr);
    va_end(args);
  }
};

// Escapes newline, double quote and backslash, so a text with a line break prints on one line: a,
// newline, b shows as "a\nb".
std::string quoted(const std::string& s) {
  std::string sOut = "\"";
  for (char c : s) {
    if (c == '\n') sOut += "\\n";
    else if (c == '"' || c == '\\') (sOut += '\\') += c;
    else sOut += c;
  }
  return sOut + "\"";
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  // Entries are separated by " | "; an empty list gives an empty string.
  for (const std::string& e : v) s += (s.empty() ? "" : " | ") + e;
  return s;
}

const char* accessName(const ChatRule& r) {
  switch (r.access) {
    case kAccessAllow: return "Allow";
    case kAccessDeny: return "Deny";
    // Any value other than the two access constants is shown as Allow, as decide treats every
    // non-Deny rule.
    default: return "Allow (access not text)";
  }
}

void printNames(const char* pWho, const std::string& sUser, const std::vector<std::string>& v) {
  std::printf("Names list of %s (%s), %zu names:\n", pWho, sUser.c_str(), v.size());
  for (const std::string& s : v) std::printf("  %s\n", s.c_str());
}

// Runs the plug-in's two steps for one kind of chat: UpdateDisclaimers chooses the disclaimers
// into an empty list, then GetDisclaimers builds their texts. One snapshot, pSet, is passed to
// both, so the indices in vSet stay valid for it.
void printDisclaimers(ChatRules& rules, const std::string& sFrom, const std::string& sTo, bool bPlace) {
  const RuleSetPtr pSet = rules.disclaimers();
  std::vector<std::int32_t> vSet;
  char* pDeny = nullptr;
  const char* pKind = bPlace ? "a place with both" : "a two-party chat";
  // A failure here means the plug-in would refuse the join; the deny text, if any, is the caller's
  // to free.
  if (rules.UpdateDisclaimers(pSet, sFrom.c_str(), sTo.c_str(), bPlace, vSet, &pDeny) != ST_DDA_API_OK) {
    std::printf("Disclaimers in %s: the disclaimers cannot be chosen, the join is refused: %s\n", pKind,
                pDeny ? pDeny : "");
    std::free(pDeny);
    return;
  }
  if (vSet.empty()) {
    std::printf("Disclaimers in %s: none\n", pKind);
    return;
  }
  std::printf("Disclaimers in %s:\n", pKind);
  for (std::int32_t n : vSet) {
    const ChatRule& d = pSet->vRules[static_cast<std::size_t>(n)];
    std::printf("  '%s' (note id 0x%04X)%s\n", d.displayName(), d.noteId, d.bHasMessage ? "" : ": no text, nothing delivered");
  }
  SrvMsg* pMsgs = nullptr;
  std::int32_t nCount = 0;
  // A place gets receivers copies only, while a two-party chat also gets the sender copy. In a
  // place no names are passed, so %s is filled with "-Group Chat-".
  const std::uint32_t nFlags = ST_DDA_DISCLAIMER_TO_RECEIVERS | (bPlace ? 0u : ST_DDA_DISCLAIMER_TO_SENDER);
  // No log, original message or deny pointer is passed, so nothing is logged and the records are
  // disclaimer texts only. The return value is not checked; when the call fails, nCount stays 0
  // and nothing is printed.
  rules.GetDisclaimers(pSet, nullptr, vSet, bPlace ? nullptr : sFrom.c_str(), bPlace ? nullptr : sTo.c_str(), &pMsgs,
                       &nCount, nFlags, nullptr, 0, nullptr);
  for (std::int32_t i = 0; i < nCount; ++i) {
    std::printf("  to the %s: %s\n", pMsgs[i].recipient == ST_DDA_SRVMSG_TO_SENDER ? "sender" : "receivers",
                quoted(pMsgs[i].text).c_str());
    // Each text, and then the array, is a separate malloc block owned by the caller.
    std::free(pMsgs[i].text);
  }
  std::free(pMsgs);
}

int runCheck(ChatRules& rules, const std::string& sFrom, const std::string& sTo) {
  // decide gives the whole reasoning that isSessionAllowed reduces to a status.
  const AdmissionDecision d = rules.decide(sFrom.c_str(), sTo.c_str());
  std::printf("From: %s\nTo:   %s\n", d.sFrom.c_str(), d.sTo.c_str());
  std::printf("Result: %s\n", d.nResult == ST_DDA_API_OK ? "allowed" : "refused (ST_DDA_API_CHAT_DENIED)");
  const std::size_t nRules = d.pRules ? d.pRules->vRules.size() : 0;
  switch (d.reason) {
    case AdmissionDecision::Reason::NoRules:
      std::printf("Why: no rules are loaded ($vwWall is empty): every chat is allowed\n");
      break;
    case AdmissionDecision::Reason::RuleDecided: {
      const ChatRule& r = d.pRules->vRules[static_cast<std::size_t>(d.iMatchingRule)];
      std::printf("Why: rule %d of %zu, '%s' (note id 0x%04X), %s, decided: the first rule in view order that names "
                  "both users\n",
                  d.iMatchingRule + 1, nRules, r.displayName(), r.noteId, accessName(r));
      std::printf("  direction: %s\n", d.bReverse ? "FROM is in the rule's To list and TO in its From list"
                                                  : "FROM is in the rule's From list and TO in its To list");
      std::printf("  FROM matched as '%s' by the pattern '%s'\n", d.sFromName.c_str(), d.sFromPattern.c_str());
      std::printf("  TO matched as '%s' by the pattern '%s'\n", d.sToName.c_str(), d.sToPattern.c_str());
      break;
    }
    case AdmissionDecision::Reason::NoMatchNoAllowRules:
      std::printf("Why: none of the %zu rules names both users, and with no Allow rule among them every chat that "
                  "no Deny rule names is allowed\n",
                  nRules);
      break;
    case AdmissionDecision::Reason::NoMatchAllowRulesExist:
      std::printf("Why: none of the %zu rules names both users; since Allow rules exist, a chat that no rule allows "
                  "is refused\n",
                  nRules);
      break;
    case AdmissionDecision::Reason::Error:
      std::printf("Why: an error while deciding refuses the chat (the policy fails closed): %s\n", d.sError.c_str());
      break;
  }
  if (d.bHasMessage) std::printf("Refusal text the user reads: %s\n", quoted(d.sMessage).c_str());
  // With no rules loaded, no names lists are built.
  if (d.reason != AdmissionDecision::Reason::NoRules) {
    printNames("FROM", d.sFrom, d.vFromNames);
    if (d.bToNamesBuilt) printNames("TO", d.sTo, d.vToNames);
    else std::printf("Names list of TO (%s): not needed, no rule pattern names FROM\n", d.sTo.c_str());
  }
  // Disclaimers are shown only for an allowed pair, both as a two-party chat and as a place.
  if (d.nResult == ST_DDA_API_OK) {
    printDisclaimers(rules, sFrom, sTo, false);
    printDisclaimers(rules, sFrom, sTo, true);
  }
  // 0 for allowed and 1 for refused; an error inside decide also refuses, so it gives 1 too.
  return d.nResult == ST_DDA_API_OK ? 0 : 1;
}

int listView(ITrace& trace, notes::INotesApi& api, notes::DBHANDLE hDb, bool bDisclaimers) {
  const char* pView = bDisclaimers ? kDisclaimerViewName : kRulesViewName;
  notes::NOTEID viewId = 0;
  notes::HCOLLECTION h = 0;
  notes::STATUS s = api.NIFFindDesignNoteExt(hDb, pView, notes::NOTE_CLASS_VIEW, "-G40n^", &viewId);
  if (s == 0) s = api.NIFOpenCollection(hDb, hDb, viewId, 0, &h);
  // Either step failing means the view cannot be read at all, which is reported with exit status
  // 3.
  if (s != 0) {
    std::printf("%s: cannot be opened: %s\n", pView, notes::statusText(api, s).c_str());
    return 3;
  }
  RuleSet set;
  std::vector<LoadProblem> vProblems;
  // Reads into a local set rather than the plug-in's, with vProblems receiving the documents that
  // block loading.
  readRuleView(trace, api, h, bDisclaimers, set, &vProblems);
  api.NIFCloseCollection(h);
  std::printf("%s in %s, view order: %zu\n", bDisclaimers ? "Disclaimers" : "Rules", pView, set.vRules.size());
  int n = 0;
  for (const ChatRule& r : set.vRules) {
    std::printf("  %d. '%s' (note id 0x%04X) %s\n", ++n, r.displayName(), r.noteId,
                bDisclaimers ? (r.access == kDisclaimerNway ? "n-way (places too)" : "two-party chats only")
                             : accessName(r));
    std::printf("     From: %s\n     To:   %s\n", joined(r.fromList).c_str(), joined(r.toList).c_str());
    std::printf("     Text: %s\n", r.bHasMessage ? quoted(r.message).c_str()
                                                 : (bDisclaimers ? "(none: nothing is delivered)"
                                                                 : "(none: the standard refusal text)"));
  }
  for (const LoadProblem& p : vProblems) {
    // A problem with no note id is printed by its reason alone.
    if (p.noteId)
      std::printf("  BLOCKING: document 0x%04X ('%s'): %s (%s); until it is corrected no change to this view "
                  "takes effect\n",
                  p.noteId, p.sName.c_str(), p.sWhy.c_str(), notes::statusText(api, p.nStatus).c_str());
    else
      std::printf("  BLOCKING: %s\n", p.sWhy.c_str());
  }
  // Any blocking document makes the view count as not loadable, which gives status 3.
  return vProblems.empty() ? 0 : 3;
}

int runRules(ITrace& trace) {
  notes::INotesApi& api = notes::notesApi();
  notes::STATUS s = api.NotesInit();
  if (s != 0) {
    std::fprintf(stderr, "prlpolicy: %s\n", notes::statusText(api, s).c_str());
    return 3;
  }
  notes::DBHANDLE hDb = 0;
  s = api.NSFDbOpen(kConfigDbName, &hDb);
  int nRc = 3;
  if (s != 0) {
    std::fprintf(stderr, "prlpolicy: cannot open %s: %s\n", kConfigDbName, notes::statusText(api, s).c_str());
  } else {
    // Both views are listed even if the first fails, and max keeps 3 over 0.
    nRc = listView(trace, api, hDb, false);
    std::printf("\n");
    nRc = std::max(nRc, listView(trace, api, hDb, true));
    api.NSFDbClose(hDb);
  }
  // NotesTerm runs once NotesInit has succeeded, whether or not the database opened.
  api.NotesTerm();
  return nRc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> v(argv + 1, argv + argc);
  bool bTrace = false;
  // --trace is recognized only as the first argument.
  if (!v.empty() && v[0] == "--trace") {
    bTrace = true;
    v.erase(v.begin());
  }
  // Help is checked after --trace is removed, so "--trace help" also prints the usage.
  if (!v.empty() && (v[0] == "--help" || v[0] == "-h" || v[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  ConsoleTrace trace(bTrace);
  // rules opens the database directly and needs no ChatRules object, while check loads the rules
  // the way the plug-in does.
  if (v.size() == 1 && v[0] == "rules") return runRules(trace);
  if (v.size() != 3 || v[0] != "check") {
    std::fprintf(stderr, "prlpolicy: %s\n\n%s", v.empty() ? "missing command" : "bad arguments", kUsage);
    return 2;
  }
  ChatRules rules(trace, notes::notesApi(), win::systemClock(), win::currentProcess(), [] { return 0u; });
  std::uint32_t nInitFlags = 0;
  // A nonzero status from Init gives exit status 3, matching the plug-in refusing to start.
  if (const notes::STATUS s = rules.Init(0, &nInitFlags)) {
    std::printf("The chat rules cannot be loaded: %s (0x%04X).\n"
                "The plug-in refuses to start with them; 'prlpolicy rules' names the document that blocks them.\n",
                notes::statusText(notes::notesApi(), s).c_str(), s);
    return 3;
  }
  const int nRc = runCheck(rules, v[1], v[2]);
  // Term runs only after a successful Init.
  rules.Term();
  return nRc;
}
