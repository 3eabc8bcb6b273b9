// Whether two users may chat: ChatRules::decide and isSessionAllowed.
#include <cstdlib>
#include <cstring>

#include "notes/NotesHelpers.h"
#include "policy/ChatRules.h"

namespace chatwarden {

using namespace notes;

namespace {

// Filled by fillName with the abbreviated name of the To user.
constexpr const char* kDefaultDeny = "Chats with %s have been prohibited by your administrator.";

// A copy for the host (malloc, released by stDdaClCleanSrvMsgs), or null.
char* hostText(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  // Copies the terminating NUL along with the text.
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The first rule whose From side matched one user and To side the other:
// (from in From and to in To) or (from in To and to in From).
int firstDecidingRule(const RuleBits& fromFrom, const RuleBits& fromTo, const RuleBits& toFrom, const RuleBits& toTo) {
  // The four sets are built for the same rule count, so their word vectors have equal length.
  const auto& a = fromFrom.words();
  const auto& b = toTo.words();
  const auto& c = fromTo.words();
  const auto& d = toFrom.words();
  for (std::size_t w = 0; w < a.size(); ++w) {
    // The lowest set bit of the first nonzero word is the lowest rule index, that is, the first
    // rule in view order; bits 0b100 in word 1 give rule 66.
    const std::uint64_t bits = (a[w] & b[w]) | (c[w] & d[w]);
    if (bits) return static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
  }
  return -1;
}

}  // namespace

std::string ChatRules::notesName(const char* pName) {
  // Reads at most 256 bytes and turns every comma into a slash, so "CN=A,O=B" becomes "CN=A/O=B";
  // null gives an empty name.
  std::string s(pName ? pName : "", pName ? ::strnlen(pName, 256) : 0);
  for (char& c : s)
    if (c == ',') c = '/';
  return s;
}

std::string ChatRules::fillName(std::string_view sPattern, std::string_view sName) {
  // Only the first "%s" is replaced. A text without one comes back unchanged, and other percent
  // signs are copied as they are.
  const std::size_t n = sPattern.find("%s");
  if (n == std::string_view::npos) return std::string(sPattern);
  std::string s;
  s.reserve(sPattern.size() + sName.size());
  s.append(sPattern.substr(0, n));
  s.append(sName);
  s.append(sPattern.substr(n + 2));
  return s;
}

std::string ChatRules::abbreviate(const std::string& sName) {
  char a[256];
  WORD n = 0;
  // Passes one byte less than the buffer and uses the returned length. On any error the full name
  // is used instead, so a refusal text never loses its name.
  if (m_rApi.DNAbbreviate(0, nullptr, sName.c_str(), a, sizeof a - 1, &n) != 0) return sName;
  return std::string(a, n);
}

STATUS ChatRules::buildNamesList(const std::string& sName, std::vector<std::string>& vNames) {
  DHANDLE h = NULLHANDLE;
  const STATUS s = m_rApi.NSFBuildNamesList(sName.c_str(), 0, &h);
  if (s != 0) return s;
  const char* p = static_cast<const char*>(m_rApi.OSLockObject(h));
  if (p) {
    NAMES_LIST header;
    // The header is copied out rather than read through a cast pointer, which needs no alignment;
    // the names follow it as NUL-terminated strings.
    std::memcpy(&header, p, sizeof header);
    const char* pName = p + sizeof header;
    const char* pEnd = p + m_rApi.OSMemGetSize(h);
    // Both NumNames and the block size bound the walk, so a block shorter than its header claims
    // stops at its end.
    for (WORD i = 0; i < header.NumNames && pName < pEnd; ++i) {
      const std::size_t nLen = ::strnlen(pName, static_cast<std::size_t>(pEnd - pName));
      // Names are appended to whatever vNames already holds.
      vNames.emplace_back(pName, nLen);
      pName += nLen + 1;
    }
    m_rApi.OSUnlockObject(h);
  }
  // The handle is freed whether or not it could be locked; a failed lock yields ERR_INVALID_HANDLE
  // and no names.
  m_rApi.OSMemFree(h);
  return p ? STATUS{0} : ERR_INVALID_HANDLE;
}

AdmissionDecision ChatRules::decide(const char* pFrom, const char* pTo) {
  AdmissionDecision d;
  m_rTrace.traceMessage("..+ChatRules::isSessionAllowed(): From: %s To: %s, m_pRules = 0x%08X", pFrom ? pFrom : "NULL",
                        pTo ? pTo : "NULL", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(rules().get())));
  RefreshRules();
  // One set for the whole decision, whatever a refresh elsewhere installs.
  d.pRules = rules();
  d.sFrom = notesName(pFrom);
  d.sTo = notesName(pTo);
  if (!d.pRules) {
    m_rTrace.traceMessage("..-ChatRules::isSessionAllowed(): No active rules found, session allowed");
    d.nResult = ST_DDA_API_OK;
    d.reason = AdmissionDecision::Reason::NoRules;
    return d;
  }
  const RuleSet& set = *d.pRules;
  const std::size_t nRules = set.vRules.size();
  const char* pFromName = d.sFrom.c_str();
  const char* pToName = d.sTo.c_str();
  try {
    d.nStatus = buildNamesList(d.sFrom, d.vFromNames);
    if (d.nStatus != 0) {
      d.sError = "the names list of '" + d.sFrom + "' cannot be built: " + statusText(d.nStatus);
      m_rTrace.traceMessage("...->ERROR building names list for user '%s': %s", pFromName,
                            statusText(d.nStatus).c_str());
    }
    RuleBits fromFrom(nRules), fromTo(nRules), toFrom(nRules), toTo(nRules);
    // When From's names list fails, To's is never built, and the error path below refuses the
    // chat.
    if (d.nStatus == 0) {
      for (const std::string& s : d.vFromNames) set.index.match(s, fromFrom, fromTo);
      // The other user's names are needed only when the first matched.
      if (fromFrom.any() || fromTo.any()) {
        d.nStatus = buildNamesList(d.sTo, d.vToNames);
        d.bToNamesBuilt = d.nStatus == 0;
        if (d.nStatus != 0) {
          d.sError = "the names list of '" + d.sTo + "' cannot be built: " + statusText(d.nStatus);
          m_rTrace.traceMessage("...->ERROR building names list for user '%s' : %s", pToName,
                                statusText(d.nStatus).c_str());
        } else {
          for (const std::string& s : d.vToNames) set.index.match(s, toFrom, toTo);
          // firstDecidingRule gives -1 when no rule names both users, which sends the decision to
          // the no-match branch below.
          d.iMatchingRule = firstDecidingRule(fromFrom, fromTo, toFrom, toTo);
        }
      }
    }
    if (d.nStatus == 0 && d.iMatchingRule >= 0) {
      const ChatRule& rule = set.vRules[static_cast<std::size_t>(d.iMatchingRule)];
      const auto i = static_cast<std::size_t>(d.iMatchingRule);
      // The forward direction wins when the rule matched both ways; bReverse is set only when From
      // matched the rule's To side and To its From side.
      d.bReverse = !(fromFrom.test(i) && toTo.test(i));
      // What matched, for the explanation.
      const std::vector<std::string>& vMine = d.bReverse ? rule.toList : rule.fromList;
      const std::vector<std::string>& vTheirs = d.bReverse ? rule.fromList : rule.toList;
      // The index reports only rule bits, so the explaining name and pattern are found again by
      // matching each of the user's names against the rule's patterns in order. The first pair
      // wins, and the strings stay empty if none is found.
      auto find = [](const std::vector<std::string>& vNames, const std::vector<std::string>& vPatterns,
                     std::string& sName, std::string& sPattern) {
        for (const std::string& n : vNames)
          for (const std::string& p : vPatterns)
            if (MatchNamePattern(n.c_str(), p.data(), p.size())) {
              sName = n;
              sPattern = p;
              return;
            }
      };
      find(d.vFromNames, vMine, d.sFromName, d.sFromPattern);
      find(d.vToNames, vTheirs, d.sToName, d.sToPattern);
      d.reason = AdmissionDecision::Reason::RuleDecided;
      // Any access other than kAccessDeny allows the chat.
      if (rule.access == kAccessDeny) {
        m_rTrace.traceMessage("...->Denying chat from '%s' to '%s' per Deny rule '%s' (0x%04X)", pFromName, pToName,
                              rule.displayName(), rule.noteId);
        d.nResult = ST_DDA_API_CHAT_DENIED;
        d.bHasMessage = true;
        // The rule's own text, or the standard one, with %s filled by the abbreviated To name.
        d.sMessage = fillName(rule.bHasMessage ? std::string_view(rule.message) : std::string_view(kDefaultDeny),
                              abbreviate(d.sTo));
      } else {
        m_rTrace.traceMessage("...->Allowing chat from '%s' to '%s' per Allow rule '%s' (0x%04X)", pFromName, pToName,
                              rule.displayName(), rule.noteId);
        d.nResult = ST_DDA_API_OK;
      }
    } else if (d.nStatus == 0) {
      // Without Allow rules the set acts as a deny list, and an unmatched pair may chat; with any
      // Allow rule it acts as an allow list, and an unmatched pair is refused.
      if (!set.bHasAllowRules) {
        m_rTrace.traceMessage(
            "...->Allowing chat from '%s' to '%s' because it doesn't match a Deny rule and no Allow rules exist",
            pFromName, pToName);
        d.nResult = ST_DDA_API_OK;
        d.reason = AdmissionDecision::Reason::NoMatchNoAllowRules;
      } else {
        m_rTrace.traceMessage("...->Denying chat from '%s' to '%s'. No matching Allow rule found.", pFromName, pToName);
        d.nResult = ST_DDA_API_CHAT_DENIED;
        d.reason = AdmissionDecision::Reason::NoMatchAllowRulesExist;
        d.bHasMessage = true;
        d.sMessage = fillName(kDefaultDeny, abbreviate(d.sTo));
      }
    }
  } catch (const std::bad_alloc&) {
    // A memory failure takes the same path as a names-list error.
    d.nStatus = ERR_MEMORY;
    d.sError = "out of memory";
  }
  // Every error refuses the chat and drops any rule already chosen, so a rule picked before the
  // error is not reported.
  if (d.nStatus != 0) {
    m_rTrace.traceMessage("...->Denying chat from '%s' to '%s' due to an error during rule processing: %s", pFromName,
                          pToName, statusText(d.nStatus).c_str());
    d.nResult = ST_DDA_API_CHAT_DENIED;
    d.reason = AdmissionDecision::Reason::Error;
    d.iMatchingRule = -1;
    d.bHasMessage = true;
    d.sMessage = fillName(kDefaultDeny, abbreviate(d.sTo));
  }
  m_rTrace.traceMessage("..-ChatRules::isSessionAllowed(): %d, iMatchingRule=%d", d.nResult, d.iMatchingRule);
  return d;
}

std::int32_t ChatRules::isSessionAllowed(const char* pFrom, const char* pTo, char** ppDenyMessage) {
  if (ppDenyMessage) *ppDenyMessage = nullptr;
  const AdmissionDecision d = decide(pFrom, pTo);
  // Only a refusal with text produces a host copy. If that allocation fails, the chat is still
  // refused with *ppDenyMessage null.
  if (d.nResult == ST_DDA_API_CHAT_DENIED && d.bHasMessage && ppDenyMessage) {
    *ppDenyMessage = hostText(d.sMessage);
    if (!*ppDenyMessage)
      m_rTrace.traceMessage("...->ERROR: Out of memory while trying to allocate %d bytes for returning Deny message",
                            static_cast<int>(d.sMessage.size() + 1));
  }
  return d.nResult;
}

}  // namespace chatwarden
