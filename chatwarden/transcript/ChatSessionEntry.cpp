#include "transcript/ChatSessionEntry.h"

#include <cstdio>
#include <cstring>

#include "core/BuildInfo.h"
#include "TimeFormat.h"
#include "policy/SessionAdmission.h"
#include "transcript/ContentCrypto.h"
#include "transcript/MessageText.h"
#include "XmlLogFormat.h"

namespace chatwarden {

const char* entityTypeName(std::int32_t nType);

namespace {

// Bounded copy of an entity's id (the field need not be terminated).
std::string_view idOf(const ChatEntity* pEntity) {
  return pEntity ? std::string_view(pEntity->id, ::strnlen(pEntity->id, sizeof pEntity->id)) : std::string_view();
}

}  // namespace

ChatSessionEntry::ChatSessionEntry(TranscriptContext& context, std::string_view sSessionId)
    : m_rContext(context), m_tLastFlush(context.clock.now()), m_sSessionId(sSessionId) {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::ChatSessionEntry(%s)", m_sSessionId.c_str());
  m_sGuid = context.uuid.newUuid();
  m_sBasePath = context.logFolderPath + "prl5_" + m_sGuid;
  m_sActiveTxtPath = m_sBasePath + ".active_txt";
  m_sTxtPath = m_sBasePath + ".txt";
  m_sActiveXmlPath = m_sBasePath + ".active_xml";
  m_rContext.resource.traceMessage("->FileName:          %s", m_sBasePath.c_str());
  m_rContext.resource.traceMessage("..-ChatSessionEntry::ChatSessionEntry(%s)", m_sSessionId.c_str());
}

ChatSessionEntry::~ChatSessionEntry() { m_rContext.resource.traceMessage("..ChatSessionEntry::~ChatSessionEntry(%s)", m_sSessionId.c_str()); }

namespace {

// The stamps of the current second, per thread: records of one second share
// them, and turning a time into local time costs more than the rest of a
// short record.
struct StampCache {
  struct Stamp {
    bool bMade = false;
    char a[logformat::kStampSize];
  };
  const win::IClock* pClock = nullptr;
  std::time_t t = 0;
  Stamp xml, text;

  // The stamp of the current second in the form FORMAT writes.
  const char* stamp(win::IClock& clock, Stamp& s, void (*format)(const std::tm&, char (&)[logformat::kStampSize])) {
    const std::time_t tNow = clock.now();
    if (pClock != &clock || t != tNow) {
      pClock = &clock;
      t = tNow;
      xml.bMade = text.bMade = false;
    }
    if (!s.bMade) {
      format(clock.localTime(t), s.a);
      s.bMade = true;
    }
    return s.a;
  }
};
thread_local StampCache t_stamps;

// The record being assembled, one per thread rather than one per chat: it
// stays warm in the cache and costs no allocation once grown, however many
// chats are open.
thread_local RecordPieces t_record;

}  // namespace

void ChatSessionEntry::appendXmlStamp(std::string& sOut) {
  sOut += t_stamps.stamp(m_rContext.clock, t_stamps.xml, logformat::formatXmlStamp);
}

void ChatSessionEntry::appendTextStamp(std::string& sOut) {
  sOut += t_stamps.stamp(m_rContext.clock, t_stamps.text, logformat::formatClockStamp);
}

bool ChatSessionEntry::appendId(std::string& sOut, std::string_view sId) {
  if (m_rContext.settings.encryptContent) return m_rContext.crypto.appendEncrypted(sOut, sId, m_sSessionId);
  logformat::appendEscapedXmlValue(sOut, sId);
  return true;
}

bool ChatSessionEntry::appendRecord(const std::string& sPath, std::string_view sRecord, Record kind) {
  const win::ConstBuffer piece{sRecord.data(), sRecord.size()};
  return appendRecord(sPath, &piece, 1, kind);
}

bool ChatSessionEntry::appendRecord(const std::string& sPath, const win::ConstBuffer* pPieces, std::size_t nPieces,
                                    Record kind) {
  ChatResource& res = m_rContext.resource;
  if (m_sGuid.empty()) {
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
  if (outcome.nCutBackErrno != 0)
    res.traceMessage("->ERROR: Unable to take the failed record back out of '%s': %s (%s)", p,
                     win::systemErrorText(outcome.nCutBackErrno).c_str(), id);
  return false;
}

void ChatSessionEntry::nameChanged(const std::string& sPath) {
  m_bNamesPending = true;
  m_sPendingName = sPath;
}

bool ChatSessionEntry::commitNames() {
  if (!m_bNamesPending) return true;
  if (const int nErr = m_rContext.files.syncFolderOf(m_sPendingName)) {
    m_rContext.resource.traceMessage("->ERROR: Unable to sync the folder of '%s': %s (%s)", m_sPendingName.c_str(),
                                     win::systemErrorText(nErr).c_str(), m_sSessionId.c_str());
    return false;
  }
  m_bNamesPending = false;
  return true;
}

bool ChatSessionEntry::addXMLFileHeader() {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::addXMLFileHeader(%s)", m_sSessionId.c_str());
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
  s += m_sGuid;
  s += "\" part=\"";
  s += std::to_string(m_nPart);
  s += "\"/>\r\n";
  if (m_rContext.settings.encryptContent) {
    const ContentCrypto& crypto = m_rContext.crypto;
    if (!crypto.ready()) {
      // Encryption was asked for but never started: no part may begin,
      // since every record after the head would carry names in clear.
      m_rContext.resource.traceMessage("->ERROR: Encryption is not available, nothing is written to '%s' (%s)",
                                       m_sActiveXmlPath.c_str(), m_sSessionId.c_str());
      m_bXmlHeadMissing = true;
      return false;
    }
    s += "<ibm:crypto key=\"";
    s += crypto.keyBlobText();
    s += "\"/>\r\n";
  }
  m_bXmlHeadMissing = !appendRecord(activeXmlPath(), s, Record::Head);
  if (m_bXmlHeadMissing) return false;
  nameChanged(activeXmlPath());
  m_rContext.resource.traceMessage("..-ChatSessionEntry::addXMLFileHeader(%s)", m_sSessionId.c_str());
  return true;
}

bool ChatSessionEntry::addTXTFileHeader() {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::addTXTFileHeader(%s)", m_sSessionId.c_str());
  std::string s;
  appendTextStamp(s);
  s += "  Log generated by ";
  s += kProductName;
  s += ' ';
  s += kProductVersion;
  s += " (";
  s += buildDate();
  s += ")\r\n";
  if (!appendRecord(activeTxtPath(), s, Record::Head)) return false;
  nameChanged(activeTxtPath());
  m_rContext.resource.traceMessage("..-ChatSessionEntry::addTXTFileHeader(%s)", m_sSessionId.c_str());
  return true;
}

std::int32_t ChatSessionEntry::startSession() {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::startSession(%s)", m_sSessionId.c_str());
  const PluginSettings& settings = m_rContext.settings;
  // Each format is begun even when the other failed: one failing file must
  // not cost the other transcript its head.
  bool bOk = !settings.writesTxt() || addTXTFileHeader();
  if (settings.writesXml() && !addXMLFileHeader()) bOk = false;
  // One folder sync makes both new names durable.
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.resource.traceMessage("..-ChatSessionEntry::startSession(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::endSession() {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::endSession(%s)", m_sSessionId.c_str());
  const PluginSettings& settings = m_rContext.settings;
  bool bOk = !settings.writesTxt() || closeTXTFile();
  if (settings.writesXml() && !maybeFlushXMLFile(true)) bOk = false;
  // One folder sync for the renames and removals of both files.
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.resource.traceMessage("..-ChatSessionEntry::endSession(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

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
    bOk = appendRecord(m_sActiveTxtPath, s, kind);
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
    if (!bEncoded || !prepareXmlPart() || !appendRecord(m_sActiveXmlPath, s, kind)) bOk = false;
  }
  return bOk;
}

std::int32_t ChatSessionEntry::addUser(const ChatEntity* pEntity, const ChatEntity* pScope, char** ppMessage) {
  ChatResource& res = m_rContext.resource;
  res.traceMessage("..+ChatSessionEntry::addUser(%s)", m_sSessionId.c_str());
  const char* pEntityType = pEntity ? entityTypeName(pEntity->type) : "";
  const char* pScopeType = pScope ? entityTypeName(pScope->type) : "";
  const std::string_view sEntityId = idOf(pEntity);
  const std::string_view sScopeId = idOf(pScope);
  if (pEntity) res.traceMessage("..->Entity type is %s", pEntityType);
  if (pScope) {
    res.traceMessage("..->Scope type is %s, scope ID is %.*s", pScopeType, static_cast<int>(sScopeId.size()),
                     sScopeId.data());
    if (pScope->type == ST_DDA_ENTITY_SESSION && sScopeId.substr(0, 255) == "PLACE") m_nChatKind = 2;
  }
  if (pEntity && pEntity->type == ST_DDA_ENTITY_USER) {
    // The newcomer is admitted against everybody present, in join order; a
    // refusal writes nothing and leaves the participants as they were.
    const std::string sEntityIdText(sEntityId);
    for (const std::string& sParticipant : m_participants) {
      if (isSessionAllowed(m_rContext.rules, res, sParticipant.c_str(), sEntityIdText.c_str(), ppMessage) ==
          ST_DDA_API_CHAT_DENIED)
        return ST_DDA_API_CHAT_DENIED;
    }
    m_participants.push_back(sEntityIdText);
  }

  if (!logStateChange(true, pEntity, pScope) || !commitNames()) return ST_DDA_API_LOG_FILE_ERROR;
  res.traceMessage("..-ChatSessionEntry::addUser(%s)returning ST_DDA_API_OK", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::removeUser(const ChatEntity* pEntity) {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::removeUser(%s)", m_sSessionId.c_str());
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
      m_rContext.resource.traceMessage("...ChatSessionEntry::removeUser(%s) - User '%.*s' not found!",
                                       m_sSessionId.c_str(), static_cast<int>(sEntityId.size()), sEntityId.data());
  }

  if (!logStateChange(false, pEntity, nullptr) || !commitNames()) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.resource.traceMessage("..-ChatSessionEntry::removeUser(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::logText(const ChatEntity* pSender, std::int32_t /*nLen*/, const char* pText,
                                       const ChatEntity* pReceiver) {
  // The text runs up to its terminator; the host's length is not trusted.
  MessageText text;
  scanMessage(pText, 0, text);
  return logText(pSender, text, pReceiver);
}

std::int32_t ChatSessionEntry::logText(const ChatEntity* pSender, const MessageText& text,
                                       const ChatEntity* pReceiver) {
  m_rContext.resource.traceMessage("..+ChatSessionEntry::logText(%s)", m_sSessionId.c_str());
  const char* pSenderType = pSender ? entityTypeName(pSender->type) : "";
  const char* pReceiverType = pReceiver ? entityTypeName(pReceiver->type) : "";
  m_bHasContent = true;

  const PluginSettings& settings = m_rContext.settings;
  RecordPieces& record = t_record;
  bool bOk = true;
  if (settings.writesTxt()) {
    record.clear();
    std::string& s = record.own();
    appendTextStamp(s);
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
      s += "Disclaimer to all: ";
    }
    record.addTextMode(text);
    record.add("\r\n");
    const auto& vPieces = record.pieces();
    bOk = appendRecord(activeTxtPath(), vPieces.data(), vPieces.size(), Record::Message);
  }
  if (settings.writesXml()) {
    record.clear();
    std::string& s = record.own();
    s += "<ibm:im date=\"";
    appendXmlStamp(s);
    s += "\">\r\n <from un=\"";
    bool bEncoded = appendId(s, pSender ? idOf(pSender) : std::string_view("Disclaimer"));
    s += "\"/>\r\n <to un=\"";
    bEncoded = bEncoded && appendId(s, pReceiver ? idOf(pReceiver) : std::string_view("All"));
    s += "\"/>\r\n <txt><![CDATA[";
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
      if (!appendRecord(activeXmlPath(), vPieces.data(), vPieces.size(), Record::Message) ||
          !maybeFlushXMLFile(false))
        bOk = false;
    }
  }
  if (!commitNames()) bOk = false;
  if (!bOk) return ST_DDA_API_LOG_FILE_ERROR;
  m_rContext.resource.traceMessage("..-ChatSessionEntry::logText(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::GetDisclaimers(SrvMsg** /*ppSrvMessages*/, std::int32_t* /*pIndicator*/,
                                              std::uint32_t /*nFlags*/, const char* /*pText*/, std::int32_t /*nLen*/,
                                              char** /*ppDenyMessage*/) {
  // No disclaimer applies while the rule store holds none.
  return ST_DDA_API_OK;
}

std::int32_t ChatSessionEntry::logImage(std::uint32_t nLen, const unsigned char* pData) {
  ChatResource& res = m_rContext.resource;
  win::IFileSystem& files = m_rContext.files;
  res.traceMessage("..+ChatSessionEntry::logImage(%s)", m_sSessionId.c_str());
  static const char* const kExtensions[] = {"img", "gif", "jpg", "png"};
  const char* pExtension = kExtensions[res.getImageType(nLen, pData)];
  // The number is used up even when saving fails, so names never repeat.
  const std::uint32_t nNumber = ++m_nImageCount;
  const std::string sNumberAndType = "_" + std::to_string(nNumber) + "." + pExtension;
  const std::string sFile = m_sBasePath + sNumberAndType;
  const std::uint32_t nBytes = nLen - kImageHeaderSize;

  // A new file under the image's name; a file or link of that name is
  // replaced, never written through.
  const win::ConstBuffer piece{pData + kImageHeaderSize, nBytes};
  const win::RecordOutcome outcome = win::writeNewFile(files, sFile, &piece, 1, win::Existing::Replace);
  const std::string sError = outcome.ok() ? std::string() : win::systemErrorText(outcome.nErrno);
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

  if (m_rContext.settings.writesXml()) {
    // The record names the file without its folder: it lies beside the transcript.
    std::string s = "<ibm:image file=\"prl5_";
    s += m_sGuid;
    s += sNumberAndType;
    s += "\" size=\"";
    s += std::to_string(nBytes);
    s += "\"/>\r\n";
    if (!prepareXmlPart() || !appendRecord(m_sActiveXmlPath, s, Record::Image) || !commitNames())
      return ST_DDA_API_LOG_FILE_ERROR;
  }
  res.traceMessage("..-ChatSessionEntry::logImage(%s)", m_sSessionId.c_str());
  return ST_DDA_API_OK;
}

std::string ChatSessionEntry::xmlPartName(bool bFinal) const {
  if (bFinal) return m_sBasePath + (m_nPart > 0 ? "_final.xml" : "_single.xml");
  if (m_nPart == 0) return m_sBasePath + "_start.xml";
  char aNumber[16];
  std::snprintf(aNumber, sizeof aNumber, "_part%03i.xml", m_nPart);
  return m_sBasePath + aNumber;
}

bool ChatSessionEntry::finishXmlPart(bool bFinal, std::time_t tNow) {
  ChatResource& res = m_rContext.resource;
  const std::string& sActive = activeXmlPath();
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
  nameChanged(sActive);
  m_bCompletionPending = false;
  ++m_nPart;
  m_tLastFlush = tNow;
  return true;
}

bool ChatSessionEntry::prepareXmlPart() {
  if (m_bCompletionPending) {
    if (!finishXmlPart(m_bPendingFinal, m_rContext.clock.now())) return false;
    if (m_bPendingFinal) return true;
    m_bXmlHeadMissing = true;
  }
  return !m_bXmlHeadMissing || addXMLFileHeader();
}

bool ChatSessionEntry::maybeFlushXMLFile(bool bFinal) {
  ChatResource& res = m_rContext.resource;
  m_rContext.resource.traceMessage("..+ChatSessionEntry::maybeFlushXMLFile(%s)", m_sSessionId.c_str());
  const std::int32_t nInterval = m_rContext.settings.flushIntervalSecs;
  const std::time_t tNow = m_rContext.clock.now();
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
      if (!appendRecord(activeXmlPath(), s, Record::Completion)) return false;
      m_bCompletionPending = true;
      m_bPendingFinal = bFinal;
    }
    if (!finishXmlPart(bFinal, tNow)) return false;
    if (!bFinal && !addXMLFileHeader()) return false;
  }
  m_rContext.resource.traceMessage("..-ChatSessionEntry::maybeFlushXMLFile(%s)", m_sSessionId.c_str());
  return true;
}

bool ChatSessionEntry::closeTXTFile() {
  ChatResource& res = m_rContext.resource;
  m_rContext.resource.traceMessage("..+ChatSessionEntry::closeTXTFile(%s)", m_sSessionId.c_str());
  std::string s;
  appendTextStamp(s);
  s += "  End of log\r\n";
  const std::string& sActive = activeTxtPath();
  if (!appendRecord(sActive, s, Record::Footer)) return false;
  if (m_bHasContent) {
    const std::string& sFinished = txtPath();
    if (m_rContext.files.rename(sActive, sFinished) != 0) {
      res.traceMessage("->ERROR: Unable to rename '%s' to '%s'", sActive.c_str(), sFinished.c_str());
      return false;
    }
  } else if (m_rContext.files.remove(sActive) != 0) {
    res.traceMessage("->ERROR: Unable to remove inactive '%s'", sActive.c_str());
    return false;
  }
  nameChanged(sActive);
  m_rContext.resource.traceMessage("..-ChatSessionEntry::closeTXTFile(%s)", m_sSessionId.c_str());
  return true;
}

}  // namespace chatwarden
