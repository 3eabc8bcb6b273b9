/*
 * Writes one chat's transcripts: a plain-text file and an XML file, each written under an active
 * name and renamed to a finished name, or removed when the chat had no messages, with the XML file
 * cut into numbered parts by maybeFlushXMLFile. Every record goes through appendRecord, which on
 * failure takes the record back out and traces the failing step. New, renamed and removed names
 * are noted by nameChanged and made durable by one folder sync in commitNames at the end of each
 * entry call. The flags m_bXmlHeadMissing, m_bCompletionPending and m_bPendingFinal let a later
 * call repair a part whose head or rename failed, so later records still land in a well-formed
 * file. The participant list and disclaimer set feed the rule checks in addUser and
 * GetDisclaimers.
 */
#include "transcript/ChatSessionEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/BuildInfo.h"
#include "core/EntityTypeName.h"
#include "core/ImageMessage.h"
#include "TimeFormat.h"
#include "transcript/ContentCrypto.h"
#include "transcript/MessageText.h"
#include "XmlLogFormat.h"

namespace chatwarden {

namespace {

// Bounded copy of an entity's id (the field need not be terminated).
std::string_view idOf(const ChatEntity* pEntity) {
  // strnlen stops at the array's size, so an id that fills the array without a terminator still
  // gives a bounded view. A null entity gives an empty view.
  return pEntity ? std::string_view(pEntity->id, ::strnlen(pEntity->id, sizeof pEntity->id)) : std::string_view();
}

}  // namespace

// The rules generation and disclaimer set current at creation are kept so GetDisclaimers can
// notice a later reload.
ChatSessionEntry::ChatSessionEntry(TranscriptContext& context, std::string_view sSessionId)
    : m_nRulesGeneration(context.rules.disclaimerGeneration()),
      m_pDisclaimerRules(context.rules.disclaimers()),
      m_rContext(context),
      m_sSessionId(sSessionId),
      m_tLastFlush(context.clock.now()) {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::ChatSessionEntry(%s)", m_sSessionId.c_str());
  const std::string sGuid = context.uuid.newUuid();
  // Anything but a UUID's text counts as none: the chat then writes nothing
  // rather than files whose names other chats may share.
  if (sGuid.size() == kGuidSize) {
    // Copied without a terminator. If the text is not kGuidSize long, m_nGuidSize keeps its
    // initial value, and while it is 0 appendRecord refuses every record.
    sGuid.copy(m_aGuid, kGuidSize);
    m_nGuidSize = kGuidSize;
  }
  // With an empty suffix the traced name is the folder, the prefix and the GUID.
  m_rContext.trace.traceMessage("->FileName:          %s", filePath("").c_str());
  m_rContext.trace.traceMessage("..-ChatSessionEntry::ChatSessionEntry(%s)", m_sSessionId.c_str());
}

namespace {

constexpr std::string_view kActiveXml = ".active_xml";
constexpr std::string_view kActiveTxt = ".active_txt";
constexpr std::string_view kFinishedTxt = ".txt";

constexpr std::string_view kFilePrefix = "prl5_";

}  // namespace

// Allocating convenience over filePathIn, for paths built outside the per-record hot path.
std::string ChatSessionEntry::filePath(std::string_view sSuffix) const {
  std::string s;
  filePathIn(s, sSuffix);
  return s;
}

const std::string& ChatSessionEntry::filePathIn(std::string& sBuffer, std::string_view sSuffix) const {
  const std::string& sFolder = m_rContext.logFolderPath;
  // Of the same length for every record of a format: no allocation once the
  // buffer has grown.
  sBuffer.resize(sFolder.size() + kFilePrefix.size() + m_nGuidSize + sSuffix.size());
  char* p = sBuffer.data();
  p = std::copy(sFolder.begin(), sFolder.end(), p);
  p = std::copy(kFilePrefix.begin(), kFilePrefix.end(), p);
  p = std::copy(m_aGuid, m_aGuid + m_nGuidSize, p);
  std::copy(sSuffix.begin(), sSuffix.end(), p);
  return sBuffer;
}

ChatSessionEntry::~ChatSessionEntry() { m_rContext.trace.traceMessage("..ChatSessionEntry::~ChatSessionEntry(%s)", m_sSessionId.c_str()); }

namespace {

// The stamps of the current second, per thread: records of one second share
// them, and turning a time into local time costs more than the rest of a
// short record.
struct StampCache {
  struct Stamp {
    bool bMade = false;
    char a[logformat::kStampSize];
  };
  // The clock and second that the stamps belong to. A different clock or a new second invalidates
  // both forms at once.
  const win::IClock* pClock = nullptr;
  std::time_t t = 0;
  Stamp xml, text;

  // The stamp of the current second in the form FORMAT writes.
  const char* stamp(win::IClock& clock, Stamp& s, void (*format)(const std::tm&, char (&)[logformat::kStampSize])) {
    const std::time_t tNow = clock.now();
    // Two records in the same second: the first formats the stamp and the second reuses it. A
    // record in the next second resets both forms.
    if (pClock != &clock || t != tNow) {
      pClock = &clock;
      t = tNow;
      xml.bMade = text.bMade = false;
    }
    // Each form is formatted only when a record asks for it, so a text-only chat never pays for
    // the XML stamp.
    if (!s.bMade) {
      format(clock.localTime(t), s.a);
      s.bMade = true;
    }
    return s.a;
  }
};

// What a thread assembles records with, one per thread rather than one per
// chat: it stays warm in the cache and costs no allocation once grown,
// however many chats are open.
struct RecordWork {
  StampCache stamps;
  // Reused by logText for both formats: cleared before each one, so the text record's pieces never
  // leak into the XML record.
  RecordPieces record;
  std::string sPath;  // the file the record goes to

  const char* xmlStamp(win::IClock& clock) { return stamps.stamp(clock, stamps.xml, logformat::formatXmlStamp); }
  const char* textStamp(win::IClock& clock) {
    return stamps.stamp(clock, stamps.text, logformat::formatClockStamp);
  }
};

// The calling thread's work space. Reached through a call the compiler
// cannot repeat: a thread-local's address worked out again after every call
// it makes costs more than the record's own text.
[[gnu::noinline]] RecordWork& threadRecordWork() {
  // Constructed on a thread's first record and kept for that thread's lifetime.
  thread_local RecordWork t_work;
  return t_work;
}

}  // namespace

void ChatSessionEntry::appendXmlStamp(std::string& sOut) { sOut += threadRecordWork().xmlStamp(m_rContext.clock); }

void ChatSessionEntry::appendTextStamp(std::string& sOut) { sOut += threadRecordWork().textStamp(m_rContext.clock); }

// Encrypts under the session id when encryptContent is set, otherwise XML-escapes. Only the
// encryption path can return false.
bool ChatSessionEntry::appendId(std::string& sOut, std::string_view sId) {
  if (m_rContext.settings.encryptContent) return m_rContext.crypto.appendEncrypted(sOut, sId, m_sSessionId);
  logformat::appendEscapedXmlValue(sOut, sId);
  return true;
}

// Single-piece form for records built in one string.
bool ChatSessionEntry::appendRecord(const std::string& sPath, std::string_view sRecord, Record kind) {
  const win::ConstBuffer piece{sRecord.data(), sRecord.size()};
  return appendRecord(sPath, &piece, 1, kind);
}

bool ChatSessionEntry::appendRecord(const std::string& sPath, const win::ConstBuffer* pPieces, std::size_t nPieces,
                                    Record kind) {
  ITrace& res = m_rContext.trace;
  // Checked here so that every kind of record, including heads and completions, is refused without
  // a GUID.
  if (m_nGuidSize == 0) {
    // Without a GUID the chat's files would share their names with others.
    res.traceMessage("->ERROR: No GUID to name the files of session (%s)", m_sSessionId.c_str());
    return false;
  }
  const win::RecordOutcome outcome = win::appendRecord(m_rContext.files, sPath, pPieces, nPieces);
  if (outcome.ok()) return true;
  // The record is out of the file again (or the open never happened); the
  // trace says which step failed.
  const std::string sError = win::systemErrorText(outcome.nErrno);
  const char* p = sPath.c_str();
  const char* e = sError.c_str();
  const char* id = m_sSessionId.c_str();
  // Open failures share one message, write failures are named by record kind, and any other step
  // is reported as a close.
  switch (outcome.failedStep) {
    case win::FileOp::Open: res.traceMessage("->ERROR: Unable to open '%s': %s (%s)", p, e, id); break;
    case win::FileOp::Write:
      switch (kind) {
        case Record::Head: res.traceMessage("->ERROR: Unable to write file header to '%s': %s (%s)", p, e, id); break;
        case Record::Joined:
          res.traceMessage("->ERROR: Unable to write joining user info to '%s': %s (%s)", p, e, id);
          break;
        case Record::Left:
          res.traceMessage("->ERROR: Unable to write leaving user info to '%s': %s (%s)", p, e, id);
          break;
        case Record::Message: res.traceMessage("->ERROR: Unable to write message to '%s': %s (%s)", p, e, id); break;
        case Record::Image: res.traceMessage("->ERROR: Unable to write image tag to '%s': %s (%s)", p, e, id); break;
        case Record::Completion:
          res.traceMessage("->ERROR: Unable to complete chat log '%s': %s (%s)", p, e, id);
          break;
        case Record::Footer: res.traceMessage("->ERROR: Unable to write footer to '%s': %s (%s)", p, e, id); break;
      }
      break;
    default:  // the sync or the close: both are the durable close of a commit-mode stream
      if (kind == Record::Image)
        res.traceMessage("->ERROR: Unable to close file '%s': %s (%s)", p, e, id);
      else
        res.traceMessage("->ERROR: Unable to close '%s': %s (%s)", p, e, id);
      break;
  }
  // Traced separately, since a failed take-back may leave part of the record in the file.
  if (outcome.nCutBackErrno != 0)
    res.traceMessage("->ERROR: Unable to take the failed record back out of '%s': %s (%s)", p,
                     win::systemErrorText(outcome.nCutBackErrno).c_str(), id);
  return false;
}

// Only the latest path is kept. Every file of a chat lies in the same folder, so one sync of that
// folder covers them all.
void ChatSessionEntry::nameChanged(const std::string& sPath) {
  m_bNamesPending = true;
  m_sPendingName = sPath;
}

// Returns true at once when nothing is pending. On failure the flag stays set, so the next entry
// call syncs again.
bool ChatSessionEntry::commitNames() {
  if (!m_bNamesPending) return true;
  if (const int nErr = m_rContext.files.syncFolderOf(m_sPendingName)) {
    m_rContext.trace.traceMessage("->ERROR: Unable to sync the folder of '%s': %s (%s)", m_sPendingName.c_str(),
                                     win::systemErrorText(nErr).c_str(), m_sSessionId.c_str());
    return false;
  }
  m_bNamesPending = false;
  return true;
}

// The head holds the declaration, a generator comment, the root start and an ibm:file element with
// the GUID and part number, plus the key blob when content is encrypted. A failure sets
// m_bXmlHeadMissing, so prepareXmlPart or maybeFlushXMLFile writes the head before the next
// record.
bool ChatSessionEntry::addXMLFileHeader() {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::addXMLFileHeader(%s)", m_sSessionId.c_str());
  std::string s;
  s.reserve(512);
  s += logformat::kXmlDeclaration;
  s += "\r\n<!-- Log generated by ";
  s += kProductName;
  s += ' ';
  s += kProductVersion;
  s += " (";
  s += buildDate();
  s += ") -->\r\n";
  s += logformat::kXmlRootStart;
  s += "\r\n<ibm:file guid=\"";
  s += guid();
  s += "\" part=\"";
  // m_nPart counts parts from 0 and is raised by finishXmlPart, so a roll-over's new head carries
  // the next number.
  s += std::to_string(m_nPart);
  s += "\"/>\r\n";
  if (m_rContext.settings.encryptContent) {
    const ContentCrypto& crypto = m_rContext.crypto;
    if (!crypto.ready()) {
      // Encryption was asked for but never started: no part may begin,
      // since every record after the head would carry names in clear.
      m_rContext.trace.traceMessage("->ERROR: Encryption is not available, nothing is written to '%s' (%s)",
                                       filePath(kActiveXml).c_str(), m_sSessionId.c_str());
      m_bXmlHeadMissing = true;
      return false;
    }
    s += "<ibm:crypto key=\"";
    s += crypto.keyBlobText();
    s += "\"/>\r\n";
  }
  const std::string sActive = filePath(kActiveXml);
  // Both the missing flag and the result come from the one append, so a later successful head
  // clears the flag.
  m_bXmlHeadMissing = !appendRecord(sActive, s, Record::Head);
  if (m_bXmlHeadMissing) return false;
  nameChanged(sActive);
  m_rContext.trace.traceMessage("..-ChatSessionEntry::addXMLFileHeader(%s)", m_sSessionId.c_str());
  return true;
}

// Unlike the XML head, a failed text head sets no flag and is not written again later.
bool ChatSessionEntry::addTXTFileHeader() {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::addTXTFileHeader(%s)", m_sSessionId.c_str());
  std::string s;
  appendTextStamp(s);
  s += "  Log generated by ";
  s += kProductName;
  s += ' ';
  s += kProductVersion;
  s += " (";
  s += buildDate();
  s += ")\r\n";
  const std::string sActive = filePath(kActiveTxt);
  if (!appendRecord(sActive, s, Record::Head)) return false;
  nameChanged(sActive);
  m_rContext.trace.traceMessage("..-ChatSessionEntry::addTXTFileHeader(%s)", m_sSessionId.c_str());
  return true;
}

// Called once when the session starts; both heads are written before the single commitNames.
std::int32_t ChatSessionEntry::startSession() {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::startSession(%s)", m_sSessionId.c_str());
  const PluginSettings& settings = m_rContext.settings;
  // Each format is begun even when the other failed: one failing file must
  // not cost the other transcript its head.
  bool bOk = !settings.writesTxt() || addTXTFileHeader();
  if (settings.writesXml() && !addXMLFileHeader()) bOk = false;
  // One folder sync makes both new names durable.
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.trace.traceMessage("..-ChatSessionEntry::startSession(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

// The text file is closed first, then the XML part is finished as final, then both name changes
// are synced together.
std::int32_t ChatSessionEntry::endSession() {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::endSession(%s)", m_sSessionId.c_str());
  const PluginSettings& settings = m_rContext.settings;
  bool bOk = !settings.writesTxt() || closeTXTFile();
  if (settings.writesXml() && !maybeFlushXMLFile(true)) bOk = false;
  // One folder sync for the renames and removals of both files.
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.trace.traceMessage("..-ChatSessionEntry::endSession(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

// Builds one text line and one ibm:state element for a join or a leave. A text join without scope
// reads "<stamp>  <type> '<id>' joined chat".
bool ChatSessionEntry::logStateChange(bool bJoined, const ChatEntity* pEntity, const ChatEntity* pScope) {
  const char* pEntityType = pEntity ? entityTypeName(pEntity->type) : "";
  const char* pScopeType = pScope ? entityTypeName(pScope->type) : "";
  const std::string_view sEntityId = idOf(pEntity);
  const std::string_view sScopeId = idOf(pScope);
  const Record kind = bJoined ? Record::Joined : Record::Left;
  const PluginSettings& settings = m_rContext.settings;
  bool bOk = true;
  if (settings.writesTxt()) {
    std::string s;
    appendTextStamp(s);
    s += "  ";
    s += pEntityType;
    s += " '";
    logformat::appendTextMode(s, sEntityId);
    if (!bJoined) {
      s += "' left chat\r\n";
    } else if (pScope) {
      s += "' joined ";
      s += pScopeType;
      s += " '";
      logformat::appendTextMode(s, sScopeId);
      s += "'\r\n";
    } else {
      s += "' joined chat\r\n";
    }
    // Plain assignment is safe here because nothing has set bOk before this point.
    bOk = appendRecord(filePath(kActiveTxt), s, kind);
  }
  if (settings.writesXml()) {
    std::string s;
    s += "<ibm:state date=\"";
    appendXmlStamp(s);
    s += bJoined ? "\" event=\"joined\" un=\"" : "\" event=\"left\" un=\"";
    bool bEncoded = appendId(s, sEntityId);
    s += "\" entity=\"";
    s += pEntityType;
    if (pScope) {
      s += "\" sn=\"";
      bEncoded = bEncoded && appendId(s, sScopeId);
      s += "\" scope=\"";
      s += pScopeType;
    }
    s += "\"/>\r\n";
    // A value that could not be encrypted leaves the record unwritten.
    if (!bEncoded || !prepareXmlPart() || !appendRecord(filePath(kActiveXml), s, kind)) bOk = false;
  }
  return bOk;
}

// Only user entities are checked against the rules and added. The newcomer is checked against
// every participant in join order, and the first denial returns before anything is written.
std::int32_t ChatSessionEntry::addUser(const ChatEntity* pEntity, const ChatEntity* pScope, char** ppMessage) {
  ITrace& res = m_rContext.trace;
  res.traceMessage("..+ChatSessionEntry::addUser(%s)", m_sSessionId.c_str());
  const char* pEntityType = pEntity ? entityTypeName(pEntity->type) : "";
  const char* pScopeType = pScope ? entityTypeName(pScope->type) : "";
  const std::string_view sEntityId = idOf(pEntity);
  const std::string_view sScopeId = idOf(pScope);
  if (pEntity) res.traceMessage("..->Entity type is %s", pEntityType);
  if (pScope) {
    res.traceMessage("..->Scope type is %s, scope ID is %.*s", pScopeType, static_cast<int>(sScopeId.size()),
                     sScopeId.data());
    // substr(0, 255) equals "PLACE" only when the whole id is exactly "PLACE".
    if (pScope->type == ST_DDA_ENTITY_SESSION && sScopeId.substr(0, 255) == "PLACE") m_nChatKind = ST_DDA_CHAT_PLACE;
  }
  if (pEntity && pEntity->type == ST_DDA_ENTITY_USER) {
    // The newcomer is admitted against everybody present, in join order; a
    // refusal writes nothing and leaves the participants as they were.
    const std::string sEntityIdText(sEntityId);
    ChatRules& rules = m_rContext.rules;
    // One snapshot of the disclaimer rules is used for every participant checked by this call.
    const RuleSetPtr pDisclaimers = rules.disclaimers();
    const bool bPlace = m_nChatKind == ST_DDA_CHAT_PLACE;
    for (const std::string& sParticipant : m_participants) {
      if (rules.isSessionAllowed(sParticipant.c_str(), sEntityIdText.c_str(), ppMessage) == ST_DDA_API_CHAT_DENIED)
        return ST_DDA_API_CHAT_DENIED;
      // A set built for an older load is rebuilt whole before it is used.
      if (rules.UpdateDisclaimers(pDisclaimers, sParticipant.c_str(), sEntityIdText.c_str(), bPlace, m_disclaimerSet,
                                  ppMessage) == ST_DDA_API_CHAT_DENIED)
        return ST_DDA_API_CHAT_DENIED;
    }
    // Added only after every check has passed, so a denied user never appears among the
    // participants.
    m_participants.push_back(sEntityIdText);
  }

  // Joins by non-user entities are logged too; only users are tracked as participants.
  if (!logStateChange(true, pEntity, pScope) || !commitNames()) return ST_DDA_API_LOG_FILE_ERROR;
  res.traceMessage("..-ChatSessionEntry::addUser(%s)returning ST_DDA_API_OK", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

// Removes only the first matching entry. An unknown user is traced but the leave is still logged.
std::int32_t ChatSessionEntry::removeUser(const ChatEntity* pEntity) {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::removeUser(%s)", m_sSessionId.c_str());
  const std::string_view sEntityId = idOf(pEntity);
  if (pEntity && pEntity->type == ST_DDA_ENTITY_USER) {
    bool bFound = false;
    for (auto it = m_participants.begin(); it != m_participants.end(); ++it) {
      if (*it == sEntityId) {
        m_participants.erase(it);
        bFound = true;
        break;
      }
    }
    if (!bFound)
      m_rContext.trace.traceMessage("...ChatSessionEntry::removeUser(%s) - User '%.*s' not found!",
                                       m_sSessionId.c_str(), static_cast<int>(sEntityId.size()), sEntityId.data());
  }

  if (!logStateChange(false, pEntity, nullptr) || !commitNames()) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.trace.traceMessage("..-ChatSessionEntry::removeUser(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

// Passes 0 as the length, so scanMessage reads up to the terminator.
std::int32_t ChatSessionEntry::logText(const ChatEntity* pSender, std::int32_t /*nLen*/, const char* pText,
                                       const ChatEntity* pReceiver) {
  // The text runs up to its terminator; the host's length is not trusted.
  MessageText text;
  scanMessage(pText, 0, text);
  return logText(pSender, text, pReceiver);
}

std::int32_t ChatSessionEntry::logText(const ChatEntity* pSender, const MessageText& text,
                                       const ChatEntity* pReceiver) {
  m_rContext.trace.traceMessage("..+ChatSessionEntry::logText(%s)", m_sSessionId.c_str());
  const char* pSenderType = pSender ? entityTypeName(pSender->type) : "";
  const char* pReceiverType = pReceiver ? entityTypeName(pReceiver->type) : "";
  // Set before any write, so even a message whose write fails makes the part be renamed at its end
  // rather than removed.
  m_bHasContent = true;

  const PluginSettings& settings = m_rContext.settings;
  RecordWork& work = threadRecordWork();
  RecordPieces& record = work.record;
  bool bOk = true;
  if (settings.writesTxt()) {
    record.clear();
    std::string& s = record.own();
    // The text and XML records of one message share the thread's cached stamps, so both carry the
    // same second.
    s += work.textStamp(m_rContext.clock);
    s += "  ";
    if (pReceiver) {
      s += pSenderType;
      s += " '";
      logformat::appendTextMode(s, idOf(pSender));
      s += "' to ";
      s += pReceiverType;
      s += " '";
      logformat::appendTextMode(s, idOf(pReceiver));
      s += "': ";
    } else if (pSender) {
      s += pSenderType;
      s += " '";
      logformat::appendTextMode(s, idOf(pSender));
      s += "' to all: ";
    } else {
      // Reached with neither sender nor receiver, which is how logDisclaimer calls this method.
      s += "Disclaimer to all: ";
    }
    record.addTextMode(text);
    record.add("\r\n");
    const auto& vPieces = record.pieces();
    // filePathIn reuses the thread's path buffer, so no allocation is needed once it has grown.
    bOk = appendRecord(filePathIn(work.sPath, kActiveTxt), vPieces.data(), vPieces.size(), Record::Message);
  }
  if (settings.writesXml()) {
    record.clear();
    std::string& s = record.own();
    s += "<ibm:im date=\"";
    s += work.xmlStamp(m_rContext.clock);
    s += "\">\r\n <from un=\"";
    // A missing sender is written as "Disclaimer" and a missing receiver as "All".
    bool bEncoded = appendId(s, pSender ? idOf(pSender) : std::string_view("Disclaimer"));
    s += "\"/>\r\n <to un=\"";
    bEncoded = bEncoded && appendId(s, pReceiver ? idOf(pReceiver) : std::string_view("All"));
    s += "\"/>\r\n <txt><![CDATA[";
    // The encrypted text goes into the owned string, while plain text is added as CDATA pieces by
    // addCData.
    if (m_rContext.settings.encryptContent)
      bEncoded = bEncoded && m_rContext.crypto.appendEncrypted(record.own(), text.sText, m_sSessionId);
    else
      record.addCData(text);
    record.add("]]></txt>\r\n</ibm:im>\r\n");
    // A value that could not be encrypted leaves the record unwritten.
    if (!bEncoded || !prepareXmlPart()) {
      bOk = false;
    } else {
      const auto& vPieces = record.pieces();
      // The flush check runs after the message is written, so the message that makes a part due
      // still lands in that part.
      if (!appendRecord(filePathIn(work.sPath, kActiveXml), vPieces.data(), vPieces.size(), Record::Message) ||
          !maybeFlushXMLFile(false))
        bOk = false;
    }
  }
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.trace.traceMessage("..-ChatSessionEntry::logText(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::logDisclaimer(const char* pText) { return logText(nullptr, 0, pText, nullptr); }

// Clears the set and rebuilds it over every pair of participants: with three participants that is
// (0,1), (0,2) and (1,2).
std::int32_t ChatSessionEntry::RefreshDisclaimers(char** ppDenyMessage) {
  ITrace& res = m_rContext.trace;
  ChatRules& rules = m_rContext.rules;
  res.traceMessage("..+ChatSessionEntry::RefreshDisclaimers(%s)", m_sSessionId.c_str());
  m_disclaimerSet.clear();
  // The generation first: a load after this point is seen at the next call.
  const std::int32_t nGeneration = rules.disclaimerGeneration();
  RuleSetPtr pDisclaimers = rules.disclaimers();
  m_pDisclaimerRules = pDisclaimers;
  if (!pDisclaimers) {
    res.traceMessage("..-ChatSessionEntry::RefreshDisclaimers: No active Disclaimers found");
    // With no rules loaded, the generation read before the load is stored, so a load after that
    // point makes the next call refresh.
    m_nRulesGeneration = nGeneration;
    return ST_DDA_API_OK;
  }
  const bool bPlace = m_nChatKind == ST_DDA_CHAT_PLACE;
  for (std::size_t i = 0; i < m_participants.size(); ++i) {
    for (std::size_t k = i + 1; k < m_participants.size(); ++k) {
      if (rules.UpdateDisclaimers(pDisclaimers, m_participants[i].c_str(), m_participants[k].c_str(), bPlace,
                                  m_disclaimerSet, ppDenyMessage) == ST_DDA_API_CHAT_DENIED)
        return ST_DDA_API_CHAT_DENIED;  // the generation stays: the next call rebuilds again
    }
  }
  // The set's own generation is stored, not the one read at the start of this call.
  m_nRulesGeneration = pDisclaimers->nGeneration;
  res.traceMessage("..-ChatRules::RefreshDisclaimers(): %d", ST_DDA_API_OK);
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::GetDisclaimers(SrvMsg** ppSrvMessages, std::int32_t* pIndicator, std::uint32_t nFlags,
                                              const char* pText, std::int32_t nLen, char** ppDenyMessage) {
  ITrace& res = m_rContext.trace;
  ChatRules& rules = m_rContext.rules;
  res.traceMessage("..+ChatSessionEntry::GetDisclaimers(%s): Flags = 0x%X", m_sSessionId.c_str(), nFlags);
  std::int32_t nResult = ST_DDA_API_OK;
  // A new generation or a different rule set object both force a rebuild before the texts are
  // chosen.
  if (rules.disclaimerGeneration() != m_nRulesGeneration || m_pDisclaimerRules.get() != rules.disclaimersIdentity())
    nResult = RefreshDisclaimers(ppDenyMessage);
  if (nResult == ST_DDA_API_OK) {
    // The names are needed only for texts; most chats have no disclaimer,
    // and their participants need not be touched on every message.
    const bool bNames = m_nChatKind != ST_DDA_CHAT_PLACE && !m_disclaimerSet.empty();
    // Only the first two participants are passed as names, and only outside places when the set is
    // not empty.
    const char* pFrom = bNames && !m_participants.empty() ? m_participants[0].c_str() : nullptr;
    const char* pTo = bNames && m_participants.size() > 1 ? m_participants[1].c_str() : nullptr;
    nResult = rules.GetDisclaimers(m_pDisclaimerRules, this, m_disclaimerSet, pFrom, pTo, ppSrvMessages, pIndicator,
                                   nFlags, pText, nLen > 0 ? static_cast<std::uint32_t>(nLen) : 0, ppDenyMessage);
  }
  res.traceMessage("..-ChatSessionEntry::GetDisclaimers() returning %d", nResult);
  return nResult;
}

// Saves the image bytes after the header into a file of their own, then records the file name in
// the XML transcript.
std::int32_t ChatSessionEntry::logImage(std::uint32_t nLen, const unsigned char* pData) {
  ITrace& res = m_rContext.trace;
  win::IFileSystem& files = m_rContext.files;
  res.traceMessage("..+ChatSessionEntry::logImage(%s)", m_sSessionId.c_str());
  static const char* const kExtensions[] = {"img", "gif", "jpg", "png"};
  // getImageType's result picks the extension; index 0 gives "img".
  const char* pExtension = kExtensions[getImageType(res, nLen, pData)];
  // The number is used up even when saving fails, so names never repeat.
  const std::uint32_t nNumber = ++m_nImageCount;
  // For example, the third image of a PNG gets the suffix "_3.png".
  const std::string sNumberAndType = "_" + std::to_string(nNumber) + "." + pExtension;
  const std::string sFile = filePath(sNumberAndType);
  const std::uint32_t nBytes = nLen - ST_DDA_IMAGE_HEADER_SIZE;

  // A new file under the image's name; a file or link of that name is
  // replaced, never written through.
  const win::ConstBuffer piece{pData + ST_DDA_IMAGE_HEADER_SIZE, nBytes};
  const win::RecordOutcome outcome = win::writeNewFile(files, sFile, &piece, 1, win::Existing::Replace);
  const std::string sError = outcome.ok() ? std::string() : win::systemErrorText(outcome.nErrno);
  // Open and write failures return at once. Any other outcome falls through to the close check
  // below.
  switch (outcome.failedStep) {
    case win::FileOp::Open:
      res.traceMessage("->ERROR: Unable to create image file '%s': %s (%s)", sFile.c_str(), sError.c_str(),
                       m_sSessionId.c_str());
      return ST_DDA_API_LOG_FILE_ERROR;
    case win::FileOp::Write:
      res.traceMessage("->ERROR: Unable to write image buffer to '%s': %s (%s)", sFile.c_str(), sError.c_str(),
                       m_sSessionId.c_str());
      return ST_DDA_API_LOG_FILE_ERROR;
    default: break;
  }
  res.traceMessage("->Wrote %u image bytes to '%s' (%s)", nBytes, sFile.c_str(), m_sSessionId.c_str());
  if (!outcome.ok()) {
    res.traceMessage("->ERROR: Unable to close image file '%s': %s (%s)", sFile.c_str(), sError.c_str(),
                     m_sSessionId.c_str());
    return ST_DDA_API_LOG_FILE_ERROR;
  }
  // The image's name is made durable before a record points at it.
  nameChanged(sFile);
  if (!commitNames()) return ST_DDA_API_LOG_FILE_ERROR;

  // The image record exists only in the XML transcript; the text transcript does not mention
  // images.
  if (m_rContext.settings.writesXml()) {
    // The record names the file without its folder: it lies beside the transcript.
    std::string s = "<ibm:image file=\"prl5_";
    s += guid();
    s += sNumberAndType;
    s += "\" size=\"";
    s += std::to_string(nBytes);
    s += "\"/>\r\n";
    if (!prepareXmlPart() || !appendRecord(filePath(kActiveXml), s, Record::Image) || !commitNames())
      return ST_DDA_API_LOG_FILE_ERROR;
  }
  res.traceMessage("..-ChatSessionEntry::logImage(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

// Non-final parts are "_start.xml" for part 0 and "_part%03i.xml" after that, e.g. part 12 is
// "_part012.xml". A final part is "_single.xml" when it is part 0, otherwise "_final.xml".
std::string ChatSessionEntry::xmlPartName(bool bFinal) const {
  if (bFinal) return filePath(m_nPart > 0 ? "_final.xml" : "_single.xml");
  if (m_nPart == 0) return filePath("_start.xml");
  char aNumber[16];
  std::snprintf(aNumber, sizeof aNumber, "_part%03i.xml", m_nPart);
  return filePath(aNumber);
}

bool ChatSessionEntry::finishXmlPart(bool bFinal, std::time_t tNow) {
  ITrace& res = m_rContext.trace;
  const std::string sActive = filePath(kActiveXml);
  // m_bHasContent is set only by logText here, so a chat of joins and leaves alone ends with its
  // active file removed.
  if (m_bHasContent) {
    const std::string sName = xmlPartName(bFinal);
    if (m_rContext.files.rename(sActive, sName) != 0) {
      res.traceMessage("->ERROR: Unable to rename active file '%s' to '%s'.", sActive.c_str(), sName.c_str());
      return false;
    }
  } else if (m_rContext.files.remove(sActive) != 0) {
    res.traceMessage("->ERROR: Unable to remove inactive '%s'", sActive.c_str());
    return false;
  }
  // The active name is passed because it lies in the same folder as the new name, and only the
  // folder is synced.
  nameChanged(sActive);
  // Reached only after the rename or removal succeeded. On failure the pending state stays, so the
  // next call retries the rename alone.
  m_bCompletionPending = false;
  ++m_nPart;
  m_tLastFlush = tNow;
  return true;
}

// Called before each XML record: it finishes a part still waiting on its rename, then writes a
// missing head. After a non-final part the next part needs a new head.
bool ChatSessionEntry::prepareXmlPart() {
  if (m_bCompletionPending) {
    if (!finishXmlPart(m_bPendingFinal, m_rContext.clock.now())) return false;
    if (m_bPendingFinal) return true;
    m_bXmlHeadMissing = true;
  }
  return !m_bXmlHeadMissing || addXMLFileHeader();
}

bool ChatSessionEntry::maybeFlushXMLFile(bool bFinal) {
  ITrace& res = m_rContext.trace;
  m_rContext.trace.traceMessage("..+ChatSessionEntry::maybeFlushXMLFile(%s)", m_sSessionId.c_str());
  const std::int32_t nInterval = m_rContext.settings.flushIntervalSecs;
  const std::time_t tNow = m_rContext.clock.now();
  // With an interval of 60 and the last flush at 0, a message at 61 makes the part due (61 > 60).
  // An interval of 0 makes only the final flush due.
  const bool bDue = bFinal || (nInterval != 0 && std::difftime(tNow, m_tLastFlush) > nInterval);
  if (bDue) {
    res.traceMessage("->Flushing log file");
    // A part completed earlier whose rename failed is finished first; the
    // completion lines are never written twice into one file.
    if (m_bCompletionPending && bFinal && !m_bPendingFinal) {
      if (!finishXmlPart(false, tNow) || !addXMLFileHeader()) return false;
    }
    if (!m_bCompletionPending) {
      if (m_bXmlHeadMissing && !addXMLFileHeader()) return false;
      std::string s = "<ibm:log complete=\"";
      s += bFinal ? "true" : "false";
      s += "\"/>\r\n</log>\r\n";
      if (!appendRecord(filePath(kActiveXml), s, Record::Completion)) return false;
      // Set only after the completion is written, so a failed rename below leaves the completion
      // in place and is retried without writing it again.
      m_bCompletionPending = true;
      m_bPendingFinal = bFinal;
    }
    if (!finishXmlPart(bFinal, tNow)) return false;
    // After a roll-over the next part needs its head at once, so later records have a well-formed
    // file to go into.
    if (!bFinal && !addXMLFileHeader()) return false;
  }
  m_rContext.trace.traceMessage("..-ChatSessionEntry::maybeFlushXMLFile(%s)", m_sSessionId.c_str());
  return true;
}

// Writes the "End of log" footer, then renames the file to ".txt" or removes it when the chat had
// no messages. A failed footer leaves the file under its active name.
bool ChatSessionEntry::closeTXTFile() {
  ITrace& res = m_rContext.trace;
  m_rContext.trace.traceMessage("..+ChatSessionEntry::closeTXTFile(%s)", m_sSessionId.c_str());
  std::string s;
  appendTextStamp(s);
  s += "  End of log\r\n";
  const std::string sActive = filePath(kActiveTxt);
  if (!appendRecord(sActive, s, Record::Footer)) return false;
  if (m_bHasContent) {
    const std::string sFinished = filePath(kFinishedTxt);
    if (m_rContext.files.rename(sActive, sFinished) != 0) {
      res.traceMessage("->ERROR: Unable to rename '%s' to '%s'", sActive.c_str(), sFinished.c_str());
      return false;
    }
  } else if (m_rContext.files.remove(sActive) != 0) {
    res.traceMessage("->ERROR: Unable to remove inactive '%s'", sActive.c_str());
    return false;
  }
  nameChanged(sActive);
  m_rContext.trace.traceMessage("..-ChatSessionEntry::closeTXTFile(%s)", m_sSessionId.c_str());
  return true;
}

}  // namespace chatwarden
