// Which disclaimers apply to a chat, and their texts for the host:
// ChatRules::UpdateDisclaimers and ChatRules::GetDisclaimers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "policy/ChatRules.h"

namespace chatwarden {

using namespace notes;

namespace {

// Returned as a fresh host copy whenever choosing or building disclaimers fails, so the chat is
// refused with this text rather than going ahead without its disclaimers.
constexpr const char* kDisclaimerDeny = "Chat prohibited by your administrator.";
constexpr const char* kGroupChat = "-Group Chat-";
// Compared as a prefix of the original message. A message starting with it is not copied into the
// records, and the disclaimers around it get newline separators instead.
constexpr const char* kImagePrefix = "IMAGE [[$";

// Copies S into a malloc block with a terminating NUL, since the host releases returned texts with
// free. Returns null when the allocation fails, and every caller treats that as out of memory.
char* hostText(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// Records made so far; released unless handed to the host.
struct Records {
  std::vector<SrvMsg> v;
  // Frees every text still held. GetDisclaimers clears v once the array is handed over, so on an
  // early exit or exception the texts are released here, and on success the host keeps them.
  ~Records() {
    for (SrvMsg& m : v) std::free(m.text);
  }
  // The stored length is that of the text without its NUL. A failed copy leaves v unchanged and
  // returns false, so the caller can stop and refuse the chat.
  bool add(std::int32_t nRecipient, std::string_view sText) {
    char* p = hostText(sText);
    if (!p) return false;
    v.push_back(SrvMsg{0, nRecipient, static_cast<std::int32_t>(sText.size()), p});
    return true;
  }
};

}  // namespace

// Merges into SET the indices of the disclaimers that apply between From and To, keeping SET
// ascending and free of duplicates, so calling it once per pair of participants collects the
// disclaimers of a whole chat. SET is cleared only when no disclaimer set is loaded; otherwise it
// is only added to. Returns ST_DDA_API_OK, or ST_DDA_API_CHAT_DENIED with a deny text when a names
// list cannot be built or memory runs out.
std::int32_t ChatRules::UpdateDisclaimers(const RuleSetPtr& pDisclaimers, const char* pFrom, const char* pTo,
                                          bool bNwayOnly, std::vector<std::int32_t>& set, char** ppDenyMessage) {
  m_rTrace.traceMessage("..+ChatRules::UpdateDisclaimers(): From: %s To: %s, m_pDisclaimers = 0x%08X",
                        pFrom ? pFrom : "NULL", pTo ? pTo : "NULL",
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pDisclaimers.get())));
  // Cleared first so the caller never frees a stale pointer when no deny text is produced.
  if (ppDenyMessage) *ppDenyMessage = nullptr;
  if (!pDisclaimers) {
    m_rTrace.traceMessage("..-ChatRules::UpdateDisclaimers(): No active Disclaimers found");
    set.clear();
    return ST_DDA_API_OK;
  }
  const RuleSet& disclaimers = *pDisclaimers;
  const std::size_t nCount = disclaimers.vRules.size();
  const std::string sFrom = notesName(pFrom), sTo = notesName(pTo);
  STATUS s = 0;
  try {
    std::vector<std::string> vFromNames, vToNames;
    s = buildNamesList(sFrom, vFromNames);
    if (s != 0) {
      m_rTrace.traceMessage("...->ERROR building names list for user '%s': %s", sFrom.c_str(), statusText(s).c_str());
    } else {
      // One bit per disclaimer for each combination of user and rule side; fromTo, for example,
      // marks the disclaimers whose To patterns match one of From's names.
      RuleBits fromFrom(nCount), fromTo(nCount), toFrom(nCount), toTo(nCount);
      for (const std::string& n : vFromNames) disclaimers.index.match(n, fromFrom, fromTo);
      // Only the disclaimers that may apply count: in a place, the n-way ones.
      auto considered = [&](std::size_t i) { return !bNwayOnly || disclaimers.vRules[i].access == kDisclaimerNway; };
      bool bFromMatched = false;
      // The To names list is built only when From appears on some considered disclaimer. Otherwise
      // no disclaimer can name both users, and the second lookup is skipped.
      for (std::size_t i = 0; i < nCount && !bFromMatched; ++i)
        bFromMatched = considered(i) && (fromFrom.test(i) || fromTo.test(i));
      if (bFromMatched) {
        s = buildNamesList(sTo, vToNames);
        if (s != 0) {
          m_rTrace.traceMessage("...->ERROR building names list for user '%s' : %s", sTo.c_str(),
                                statusText(s).c_str());
        } else {
          for (const std::string& n : vToNames) disclaimers.index.match(n, toFrom, toTo);
          for (std::size_t i = 0; i < nCount; ++i) {
            // A disclaimer applies in either direction: From on its From side and To on its To
            // side, or the reverse.
            if (!considered(i) || !((fromFrom.test(i) && toTo.test(i)) || (fromTo.test(i) && toFrom.test(i)))) continue;
            const auto n = static_cast<std::int32_t>(i);
            // Sorted insertion keeps SET ascending. With SET {1, 4}, disclaimer 3 goes in before
            // 4, giving {1, 3, 4}, while a second match of 4 finds it already there and changes
            // nothing.
            const auto it = std::lower_bound(set.begin(), set.end(), n);
            if (it == set.end() || *it != n) set.insert(it, n);
            m_rTrace.traceMessage(
                "...ChatRules::UpdateDisclaimers(): Added disclaimer %d for From: %s To: %s, m_pDisclaimers = 0x%08X", n,
                sFrom.c_str(), sTo.c_str(), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pDisclaimers.get())));
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere above becomes a status, so it takes the same refusal path as
    // a failed names lookup.
    s = ERR_MEMORY;
  }
  std::int32_t nResult = ST_DDA_API_OK;
  // Any error refuses the chat rather than letting it run without disclaimers it might need; SET
  // is not rolled back.
  if (s != 0) {
    m_rTrace.traceMessage("...->Denying chat from '%s' to '%s' due to an error during disclaimer rule processing: %s",
                          sFrom.c_str(), sTo.c_str(), statusText(s).c_str());
    nResult = ST_DDA_API_CHAT_DENIED;
    if (ppDenyMessage) {
      *ppDenyMessage = hostText(kDisclaimerDeny);
      // When even the deny text cannot be copied, the refusal still stands and *ppDenyMessage
      // stays null.
      if (!*ppDenyMessage)
        m_rTrace.traceMessage(
            "...->ERROR: Out of memory while trying to allocate %d bytes for returning Deny message due to error",
            static_cast<int>(std::strlen(kDisclaimerDeny) + 1));
    }
  }
  m_rTrace.traceMessage("..-ChatRules::UpdateDisclaimers(): %d", nResult);
  return nResult;
}

// Builds server messages for the disclaimers in SET: optionally the original message first, then
// for each disclaimer a sender copy filled with From's abbreviated name and/or a receivers copy
// filled with To's, and a closing newline after an image message. On success *ppSrvMessages is one
// malloc array of *pIndicator records whose texts are separate malloc blocks, all owned by the
// caller, and the result is ST_DDA_API_SRV_MSGS even when no record was made. A failing log call
// ends the loop and its status is returned along with the records made so far.
std::int32_t ChatRules::GetDisclaimers(const RuleSetPtr& pDisclaimers, IDisclaimerLog* pLog,
                                       const std::vector<std::int32_t>& set, const char* pFrom, const char* pTo,
                                       SrvMsg** ppSrvMessages, std::int32_t* pIndicator, std::uint32_t nFlags,
                                       const char* pMsg, std::uint32_t nMsgLen, char** ppDenyMessage) {
  m_rTrace.traceMessage("..+ChatRules::GetDisclaimers(Offsets = %d; Flags = 0x%X)", static_cast<int>(set.size()),
                        nFlags);
  m_rTrace.traceMessage("..+ChatRules::GetDisclaimers(): msg = '%s', msgLen = %u", pMsg ? pMsg : "NULL", nMsgLen);
  if (ppDenyMessage) *ppDenyMessage = nullptr;
  // Without a place to put the array nothing is built, and the call succeeds with no disclaimers.
  if (!ppSrvMessages) {
    m_rTrace.traceMessage("..-ChatRules::GetDisclaimers(): srvMessages is NULL, no way to return disclaimers");
    return ST_DDA_API_OK;
  }
  *ppSrvMessages = nullptr;
  if (pIndicator) *pIndicator = 0;
  // An empty SET or no loaded set returns ST_DDA_API_OK, not ST_DDA_API_SRV_MSGS, with a null
  // array and a count of 0.
  if (set.empty() || !pDisclaimers) {
    m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): returning %d disclaimers", 0);
    m_rTrace.traceMessage("..-ChatRules::GetDisclaimers(): %d", ST_DDA_API_OK);
    return ST_DDA_API_OK;
  }
  std::int32_t nResult = ST_DDA_API_SRV_MSGS;
  const bool bToSender = nFlags & ST_DDA_DISCLAIMER_TO_SENDER;
  const bool bToReceivers = nFlags & ST_DDA_DISCLAIMER_TO_RECEIVERS;
  try {
    Records records;
    // Room for one or two records per disclaimer, plus the original message and the closing
    // newline; 3 disclaimers sent to both sides reserve 3 * 2 + 2 = 8.
    records.v.reserve(set.size() * (bToSender && bToReceivers ? 2 : 1) + 2);
    bool bImage = false;
    bool bOk = true;
    if (pMsg && nMsgLen != 0) {
      m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): appending orig msg, len = %u", nMsgLen);
      // Only the first strlen(kImagePrefix) bytes are compared, and strncmp stops at a NUL in
      // pMsg, so a shorter message simply does not match.
      if (std::strncmp(pMsg, kImagePrefix, std::strlen(kImagePrefix)) == 0) {
        m_rTrace.traceMessage("SKIPPING IMAGE MSG");
        bImage = true;
      } else {
        // The copy ends at the first NUL within nMsgLen bytes, so the record's length can be less
        // than nMsgLen.
        bOk = records.add(ST_DDA_SRVMSG_TO_RECEIVERS, std::string_view(pMsg, ::strnlen(pMsg, nMsgLen)));
        if (!bOk)
          m_rTrace.traceMessage("...->ERROR: Out of memory while trying to allocate %d bytes for original message",
                                static_cast<int>(nMsgLen + 1));
      }
    }
    // Names as rules see them, abbreviated; a place has none.
    const std::string sFromName = pFrom ? abbreviate(notesName(pFrom)) : std::string(kGroupChat);
    const std::string sToName = pTo ? abbreviate(notesName(pTo)) : std::string(kGroupChat);
    for (std::size_t k = 0; k < set.size() && bOk; ++k) {
      const auto nIndex = static_cast<std::size_t>(set[k]);
      // An index outside the loaded set is skipped rather than read.
      if (nIndex >= pDisclaimers->vRules.size()) continue;
      const ChatRule& d = pDisclaimers->vRules[nIndex];
      // A disclaimer without text adds no record and is not logged.
      if (!d.bHasMessage) {
        m_rTrace.traceMessage("...->NOTE: disclaimer '%s' (0x%04X) has no message text, nothing to deliver",
                              d.displayName(), d.noteId);
        continue;
      }
      std::string sSenderText;
      bool bSenderMade = false;
      if (bToSender) {
        // With an image message, every text after the first record gets a leading newline so the
        // disclaimers do not run together; the image itself is never a record.
        sSenderText = (bImage && !records.v.empty() ? "\n" : "") + fillName(d.message, sFromName);
        if (!(bOk = records.add(ST_DDA_SRVMSG_TO_SENDER, sSenderText))) break;
        bSenderMade = true;
        m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): Added this disc to Sender: %s", sSenderText.c_str());
        if (pLog) {
          // Each text is logged before the next disclaimer is built. A log failure ends the loop
          // and its code replaces ST_DDA_API_SRV_MSGS as the result, while the records already
          // made are still returned.
          const std::int32_t n = pLog->logDisclaimer(sSenderText.c_str());
          if (n != ST_DDA_API_OK) {
            m_rTrace.traceMessage("...->ERROR: logText returned 0x%X", static_cast<unsigned>(n));
            nResult = n;
            break;
          }
        }
      }
      if (bToReceivers) {
        // ST_DDA_DISCLAIMER_NEWLINE forces the leading newline on every receivers text; without
        // it, the same image rule as for the sender text applies.
        const bool bNewline = (nFlags & ST_DDA_DISCLAIMER_NEWLINE) || (bImage && !records.v.empty());
        const std::string sText = (bNewline ? "\n" : "") + fillName(d.message, sToName);
        if (!(bOk = records.add(ST_DDA_SRVMSG_TO_RECEIVERS, sText))) break;
        m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): Added this disc to Receiver: %s", sText.c_str());
        // The same text is logged once.
        if (pLog && !(bSenderMade && sText == sSenderText)) {
          const std::int32_t n = pLog->logDisclaimer(sText.c_str());
          if (n != ST_DDA_API_OK) {
            m_rTrace.traceMessage("...->ERROR: logText returned 0x%X", static_cast<unsigned>(n));
            nResult = n;
            break;
          }
        }
      }
    }
    // The closing newline record follows an image message only when the loop ended without a log
    // error.
    if (bOk && bImage && nResult == ST_DDA_API_SRV_MSGS) {
      bOk = records.add(ST_DDA_SRVMSG_TO_RECEIVERS, "\n");
      if (bOk) m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): Added this NL disc to Receiver: '%s'", "\n");
      else m_rTrace.traceMessage("...->ERROR: Out of memory while trying to allocate 5 bytes for NL disclaimer message");
    }
    // A failed copy goes to the catch below, by which time Records' destructor has released every
    // text made so far.
    if (!bOk) throw std::bad_alloc();
    SrvMsg* pArray = nullptr;
    if (!records.v.empty()) {
      // The host receives one flat malloc array. memcpy moves the records bit for bit, so the text
      // pointers are held in both places until v is cleared.
      pArray = static_cast<SrvMsg*>(std::malloc(records.v.size() * sizeof(SrvMsg)));
      if (!pArray) {
        m_rTrace.traceMessage("...->ERROR: Out of memory while trying to allocate %d bytes for returning %d disclaimers",
                              static_cast<int>(records.v.size() * sizeof(SrvMsg)), static_cast<int>(records.v.size()));
        throw std::bad_alloc();
      }
      std::memcpy(pArray, records.v.data(), records.v.size() * sizeof(SrvMsg));
    }
    const auto nRecords = static_cast<std::int32_t>(records.v.size());
    records.v.clear();  // the host owns the texts now
    *ppSrvMessages = pArray;
    if (pIndicator) *pIndicator = nRecords;
    m_rTrace.traceMessage("...ChatRules::GetDisclaimers(): returning %d disclaimers", nRecords);
  } catch (const std::bad_alloc&) {
    // Error path: nothing is returned, the chat is refused.
    *ppSrvMessages = nullptr;
    if (pIndicator) *pIndicator = 0;
    m_rTrace.traceMessage("...->Denying chat due to an error during disclaimer processing: %s",
                          statusText(ERR_MEMORY).c_str());
    if (ppDenyMessage) {
      *ppDenyMessage = hostText(kDisclaimerDeny);
      if (!*ppDenyMessage)
        m_rTrace.traceMessage(
            "...->ERROR: Out of memory while trying to allocate %d bytes for returning Deny message due to error",
            static_cast<int>(std::strlen(kDisclaimerDeny) + 1));
    }
    nResult = ST_DDA_API_CHAT_DENIED;
  }
  m_rTrace.traceMessage("..-ChatRules::GetDisclaimers(): %d", nResult);
  return nResult;
}

}  // namespace chatwarden
