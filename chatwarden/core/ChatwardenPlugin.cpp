/*
 * Holds the single plug-in instance that the host's entry points reach, and turns each host
 * callback into calls on the rules store, the crypto helper and the session table. loadPlugin
 * builds the instance. Its constructor reads every setting once, the trace switch first, then
 * builds the session table over a context shared by reference. init checks the host's interface
 * version and, when the plug-in is active, starts the rules, raises the open-file limit, finds the
 * log folder and optionally starts crypto; terminate stops them again. Session callbacks look up
 * the session by id and log through it. Failures go to the host's status text and indicator, and
 * refusals or disclaimers go back as malloc'd server message arrays that cleanSrvMsgs frees.
 */
#include "core/ChatwardenPlugin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/BuildInfo.h"
#include "core/EntityTypeName.h"
#include "transcript/LogFolder.h"

namespace chatwarden {
namespace {

// The open-file limit asked for in init. The limit before and after the request is traced.
constexpr int kWantedOpenFiles = 2048;

// Destroyed by the library's unload hook (or a test), never by the exit
// handlers, which may already have destroyed what it traces through.
ChatwardenPlugin* g_pPlugin = nullptr;

// The id of an entity, bounded by its field, or "NULL".
std::string entityId(const ChatEntity* pEntity) {
  if (!pEntity) return "NULL";
  // strnlen bounds the read, so an id that fills its field without a terminator is still copied in
  // full.
  return std::string(pEntity->id, ::strnlen(pEntity->id, sizeof pEntity->id));
}

const char* orNull(const char* p) { return p ? p : "NULL"; }

// snprintf cuts long text and terminates it within nSize. The "%s" keeps pText from being read as
// a format.
void copyBounded(char* pDest, std::size_t nSize, const char* pText) { std::snprintf(pDest, nSize, "%s", pText); }

// Reused by each thread, so reading a message allocates nothing once warm.
// Reached through a call, so that its address is worked out once per
// message rather than after every call the message makes.
[[gnu::noinline]] MessageText& threadMessageText() {
  thread_local MessageText t_text;
  return t_text;
}

// An entity's id and type lie on two cache lines that a record reads.
void prefetchEntity(const ChatEntity* pEntity) {
  if (!pEntity) return;
  __builtin_prefetch(pEntity->id);
  __builtin_prefetch(&pEntity->type);
}

}  // namespace

namespace detail {
// True after a load whose instance reports itself inactive. Cleared on unload.
bool g_bLoadedInactive = false;
}

ChatwardenPlugin* loadedPlugin() { return g_pPlugin; }

void loadPlugin(const win::Facilities& facilities) { loadPlugin(facilities, notes::notesApi()); }

void loadPlugin(const win::Facilities& facilities, notes::INotesApi& notes) {
  // Unloading first means a second load replaces the earlier instance instead of leaving it
  // allocated.
  unloadPlugin();
  g_pPlugin = new ChatwardenPlugin(facilities, notes);
  detail::g_bLoadedInactive = !g_pPlugin->isActive();
}

void unloadPlugin() {
  // The flag is cleared before the delete, and deleting a null pointer does nothing.
  detail::g_bLoadedInactive = false;
  delete g_pPlugin;
  g_pPlugin = nullptr;
}

// m_rules, m_crypto and m_context all take *m_pResource. The lambda lets the rules re-read the
// trace level without tracing. m_context holds references to m_settings and m_sLogFolderPath,
// which are filled later by this body and by init.
ChatwardenPlugin::ChatwardenPlugin(const win::Facilities& facilities, notes::INotesApi& notes)
    : m_facilities(facilities),
      m_pResource(std::make_unique<ChatResource>(facilities)),
      m_rules(*m_pResource, notes, *facilities.pClock, *facilities.pProcess,
              [this] { return m_pResource->readTraceLevel(); }),
      m_crypto(*m_pResource, *facilities.pCrypto),
      m_context{*m_pResource,       m_settings,        m_sLogFolderPath, *facilities.pFiles,
                *facilities.pClock, *facilities.pUuid, m_rules,          m_crypto} {
  // The trace switch is read first, so every later reading is traced.
  m_settings.traceEnabled = m_pResource->readTraceEnabled();
  m_pResource->setTraceEnabled(m_settings.traceEnabled);
  m_settings.logFileEnabled = m_pResource->isLogFileEnabled();
  m_settings.encryptContent = m_pResource->isEncryptionEnabled();
  m_settings.captureImages = m_pResource->isImageCaptureEnabled();
  m_settings.logFileFormat = m_pResource->getLogFileFormat();
  m_settings.flushIntervalSecs = m_pResource->getXMLFlushIntervalSecs();
  // Built last, so the context it receives already carries every setting read above.
  m_pSessionTable = std::make_unique<ChatSessionTable>(m_context);
}

ChatwardenPlugin::~ChatwardenPlugin() = default;

// The text is cut to the host's status size. It is copied out only once init has supplied a
// buffer, and it is always traced. The indicator changes only when a status is passed, so
// setStatusMessage leaves it as it is.
void ChatwardenPlugin::vreport(const std::int32_t* pStatus, const char* pFormat, va_list args) {
  // The host's status buffer and indicator are one per process.
  std::lock_guard lock(m_statusMutex);
  char aText[ST_DDA_STATUS_MSG_SIZE];
  std::vsnprintf(aText, sizeof aText, pFormat, args);
  if (m_pStatusMessage) copyBounded(m_pStatusMessage, ST_DDA_STATUS_MSG_SIZE, aText);
  m_pResource->traceMessage("%s", aText);
  if (pStatus && m_pStatusIndicator) *m_pStatusIndicator = *pStatus;
}

void ChatwardenPlugin::setStatusMessage(const char* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  vreport(nullptr, pFormat, args);
  va_end(args);
}

void ChatwardenPlugin::report(std::int32_t nStatus, const char* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  vreport(&nStatus, pFormat, args);
  va_end(args);
}

std::int32_t ChatwardenPlugin::init(std::int32_t* prVersion, std::uint32_t nFlags, std::uint32_t* pInitFlags,
                                    char* pDirType, char* pLibVersion, std::int32_t* pStatusIndicator,
                                    char* pStatusMessage) {
  ChatResource& res = *m_pResource;
  res.traceMessage("------------[Velkora Parlantis %s Chat Logging startup]-------------------", kProductVersion);
  res.traceMessage("+stDdaClInit()");
  if (pDirType && pLibVersion) {
    copyBounded(pDirType, ST_DDA_DIR_TYPE_SIZE, kDirType);
    copyBounded(pLibVersion, ST_DDA_LIB_VERSION_SIZE, kLibVersion);
    res.traceMessage("..->dirType: %s, libVersion: %s", pDirType, pLibVersion);
  }
  // A null version pointer counts as version 0 in the support check below.
  const std::int32_t nHostVersion = prVersion ? *prVersion : 0;
  res.traceMessage("..->Sametime  SPI prVersion: %u", static_cast<unsigned>(nHostVersion));
  res.traceMessage("..->Parlantis SPI prVersion: %u", static_cast<unsigned>(ST_DDA_CL_SPI_VERSION));

  // Stored for every later report call. The indicator starts as running, and fatal reports later
  // overwrite it.
  m_pStatusIndicator = pStatusIndicator;
  m_pStatusMessage = pStatusMessage;
  if (m_pStatusIndicator) *m_pStatusIndicator = PLUGIN_STATUS_RUNNING;

  if (nHostVersion < ST_DDA_CL_MIN_SPI_VERSION) {
    report(PLUGIN_STATUS_FATAL,
           "Velkora Parlantis FATAL ERROR: Chatlogging SPI version %u not supported, Parlantis requires SPI "
           "version %u or higher, terminating.",
           static_cast<unsigned>(nHostVersion), static_cast<unsigned>(ST_DDA_CL_MIN_SPI_VERSION));
    return ST_DDA_API_UNSUPPORTED_VERSION;
  }
  *prVersion = ST_DDA_CL_SPI_VERSION;

  // An inactive plug-in still succeeds, but starts no rules, folder or crypto, and every session
  // callback returns OK.
  if (!isActive()) {
    setStatusMessage("%s %s (Build %s %s) loaded but inactive.", kProductName, kProductVersion, buildDate(),
                     buildTime());
    res.traceMessage("~stDdaClInit()");
    return ST_DDA_API_OK;
  }

  // A nonzero status means the rules failed, so the file limit, folder and crypto steps below run
  // only after the rules are up.
  if (const std::uint16_t nStatus = m_rules.Init(nFlags, pInitFlags)) {
    char aReason[256];
    // The status text while the runtime is still up (the host started it);
    // the number when the store had to stop the runtime it started.
    if (m_rules.notesReady())
      std::snprintf(aReason, sizeof aReason, "%s", m_rules.statusText(nStatus).c_str());
    else
      std::snprintf(aReason, sizeof aReason, "ERROR: Notes initialization failed with error 0x%04X", nStatus);
    report(PLUGIN_STATUS_FATAL, "Velkora Parlantis FATAL ERROR: Unable to initialize chat rules, terminating: %s",
           aReason);
    return ST_DDA_API_INIT_FAILED;
  }

  win::IProcess& process = *m_facilities.pProcess;
  res.traceMessage("..->Max open files before: %d", process.openFileLimit());
  res.traceMessage("..->Max open files after : %d", process.raiseOpenFileLimit(kWantedOpenFiles));

  // Fills m_sLogFolderPath, which the shared context refers to when sessions write.
  if (!setLogFolderPath(res, m_sLogFolderPath)) {
    report(PLUGIN_STATUS_FATAL, "Velkora Parlantis FATAL ERROR: Unable to get log folder path, terminating.");
    return ST_DDA_API_INIT_FAILED;
  }

  // Crypto starts only when the encryption setting is on, and terminate stops it under the same
  // condition.
  if (m_settings.encryptContent && !m_crypto.initCryptoAPI()) {
    report(PLUGIN_STATUS_FATAL, "Velkora Parlantis FATAL ERROR: Unable to initialize Crypto API, terminating.");
    return ST_DDA_API_INIT_FAILED;
  }

  // The flags the host asked for are merged into the flags reported back.
  if (pInitFlags) *pInitFlags |= nFlags;
  setStatusMessage("%s %s (Build %s %s) loaded and initialized.", kProductName, kProductVersion, buildDate(),
                   buildTime());
  res.traceMessage("~stDdaClInit()");
  return ST_DDA_API_OK;
}

void ChatwardenPlugin::terminate() {
  ChatResource& res = *m_pResource;
  res.traceMessage("------------[Velkora Parlantis %s Chat Logging shutdown]------------------", kProductVersion);
  res.traceMessage("+stDdaClTerminate()");
  // The rules stop first, then crypto, then the open sessions are completed.
  if (isActive()) {
    m_rules.Term();
    // Completing the open transcripts below writes no encrypted value.
    if (m_settings.encryptContent) m_crypto.termCryptoAPI();
    if (!m_pSessionTable->closeAllChatSession())
      res.traceMessage("..->Velkora Parlantis ERROR: Unable to close all sessions during shutdown.");
  }
  setStatusMessage("%s %s (Build %s %s) unloaded.", kProductName, kProductVersion, buildDate(), buildTime());
  // Resets the indicator to running, whatever fatal or error status earlier reports left in it.
  if (m_pStatusIndicator) *m_pStatusIndicator = PLUGIN_STATUS_RUNNING;
  res.traceMessage("~stDdaClTerminate()");
}

// Refreshes the rules on the host's timer, and only while active.
void ChatwardenPlugin::timerEvent() {
  if (!isActive()) return;
  m_pResource->traceMessage("+stDdaClTimerEvent()");
  m_rules.RefreshRules();
  m_pResource->traceMessage("~stDdaClTimerEvent()");
}

// Takes ownership of pMessage, which is released with free. Without somewhere to return it, the
// message is freed at once. Otherwise it becomes a one-element malloc'd array with its recipient
// and length, and the indicator is set to 1, so that cleanSrvMsgs later frees both the text and
// the array.
void ChatwardenPlugin::returnRefusal(char* pMessage, std::int32_t nRecipient, SrvMsg** ppSrvMessages,
                                     std::int32_t* pIndicator) {
  if (!pMessage) return;
  if (!ppSrvMessages || !pIndicator) {
    std::free(pMessage);
    return;
  }
  auto* pArray = static_cast<SrvMsg*>(std::malloc(sizeof(SrvMsg)));
  if (!pArray) {
    m_pResource->traceMessage("..->Out of memory error allocating %d bytes to return session banned message",
                              static_cast<int>(sizeof(SrvMsg)));
    std::free(pMessage);
    return;
  }
  *pArray = SrvMsg{0, nRecipient, static_cast<std::int32_t>(std::strlen(pMessage)), pMessage};
  *ppSrvMessages = pArray;
  *pIndicator = 1;
}

std::int32_t ChatwardenPlugin::policyCheck(const char* pFrom, const char* pTo, SrvMsg** ppSrvMessages,
                                           std::int32_t* pIndicator) {
  // An inactive plug-in allows every session.
  if (!isActive()) return ST_DDA_API_OK;
  ChatResource& res = *m_pResource;
  res.traceMessage("+stDdaClSessionPolicycheckFunc()");
  char* pMessage = nullptr;
  const std::int32_t nResult = m_rules.isSessionAllowed(pFrom, pTo, &pMessage);
  // A denial returns its message to the sender. Other results pass through unchanged.
  if (nResult == ST_DDA_API_CHAT_DENIED) {
    res.traceMessage("..->Session creation banned. Msg = '%s'", orNull(pMessage));
    returnRefusal(pMessage, ST_DDA_SRVMSG_TO_SENDER, ppSrvMessages, pIndicator);
  }
  res.traceMessage("~stDdaClSessionPolicycheckFunc(): 0x%X", static_cast<unsigned>(nResult));
  return nResult;
}

std::int32_t ChatwardenPlugin::sessionStarted(const char* pSessId, const char* pOrg) {
  if (!isActive()) return ST_DDA_API_OK;
  ChatResource& res = *m_pResource;
  // A null id becomes the text "NULL", which is also used as the table key.
  const char* pId = orNull(pSessId);
  res.traceMessage("------------[New session start]-------------------");
  res.traceMessage("+stDdaClSessionStartedByOrgName(sessID=%s, org='%s')", pId, orNull(pOrg));
  // An id already present reports an error. A log file failure reports fatal. In status texts,
  // %.255s bounds the id.
  const std::int32_t nResult = m_pSessionTable->openChatSession(pId);
  if (nResult == ST_DDA_API_SESSION_EXISTS)
    report(PLUGIN_STATUS_ERROR, "Velkora Parlantis ERROR: Unable to start new session '%.255s': Session already exists.",
           pId);
  else if (nResult == ST_DDA_API_LOG_FILE_ERROR)
    report(PLUGIN_STATUS_FATAL,
           "Velkora Parlantis FATAL ERROR: Log file error(s) while starting session '%.255s', terminating.", pId);
  res.traceMessage("~stDdaClSessionStartedByOrgName(%s, %s)", pId, orNull(pOrg));
  return nResult;
}

std::int32_t ChatwardenPlugin::sessionEnded(const char* pSessId) {
  if (!isActive()) return ST_DDA_API_OK;
  ChatResource& res = *m_pResource;
  const char* pId = orNull(pSessId);
  res.traceMessage("+stDdaClSessionEnded(%s)", pId);
  // Same reporting pattern as sessionStarted: an unknown id is an error, and a log file failure is
  // fatal.
  const std::int32_t nResult = m_pSessionTable->closeChatSession(pId);
  if (nResult == ST_DDA_API_SESSION_NOT_FOUND)
    report(PLUGIN_STATUS_ERROR, "Velkora Parlantis ERROR: Unable to close session '%.255s': Session not found.", pId);
  else if (nResult == ST_DDA_API_LOG_FILE_ERROR)
    report(PLUGIN_STATUS_FATAL,
           "Velkora Parlantis FATAL ERROR: Log file error(s) while closing session '%.255s', terminating.", pId);
  res.traceMessage("~stDdaClSessionEnded(%s)", pId);
  res.traceMessage("------------[Session ended]-----------------------");
  return nResult;
}

std::int32_t ChatwardenPlugin::joining(const char* pSessId, const ChatEntity* pEntity, const ChatEntity* pScope,
                                       SrvMsg** ppSrvMessages, std::int32_t* pIndicator) {
  if (!isActive()) return ST_DDA_API_OK;
  ChatResource& res = *m_pResource;
  const char* pId = orNull(pSessId);
  const std::string sEntity = entityId(pEntity);
  res.traceMessage(
      "+stDdaClJoiningSessionWithSrvMsg(SessID='%s', entID='%s', entType='%s', scopeID='%s', scopeType='%s')", pId,
      sEntity.c_str(), pEntity ? entityTypeName(pEntity->type) : "", entityId(pScope).c_str(),
      pScope ? entityTypeName(pScope->type) : "");
  // An empty handle means no session has this id.
  LockedSession pEntry = m_pSessionTable->lockChatSession(pId);
  if (!pEntry) {
    report(PLUGIN_STATUS_ERROR,
           "Velkora Parlantis ERROR: Unable to join '%.255s' into session '%.255s': Session not found.",
           sEntity.c_str(), pId);
    return ST_DDA_API_SESSION_NOT_FOUND;
  }
  char* pMessage = nullptr;
  std::int32_t nResult = pEntry->addUser(pEntity, pScope, &pMessage);
  if (nResult == ST_DDA_API_LOG_FILE_ERROR) {
    report(PLUGIN_STATUS_FATAL,
           "Velkora Parlantis FATAL ERROR: Log file error(s) while joining '%.255s' into session '%.255s', "
           "terminating.",
           sEntity.c_str(), pId);
  } else if (nResult == ST_DDA_API_CHAT_DENIED) {
    res.traceMessage("..->Session creation banned. Msg = '%s'", orNull(pMessage));
    // A refused join sends its message to the receivers.
    returnRefusal(pMessage, ST_DDA_SRVMSG_TO_RECEIVERS, ppSrvMessages, pIndicator);
  } else if (nResult == ST_DDA_API_OK && pEntry->m_nChatKind == ST_DDA_CHAT_PLACE && pEntry->m_bDisclaimerSent) {
    // A newcomer to a place chat receives the disclaimers already delivered.
    nResult = pEntry->GetDisclaimers(ppSrvMessages, pIndicator, ST_DDA_DISCLAIMER_TO_SENDER, nullptr, 0, &pMessage);
    if (nResult == ST_DDA_API_CHAT_DENIED) {
      res.traceMessage("..->Session creation banned due to disclaimer processing. Msg = '%s'", orNull(pMessage));
      returnRefusal(pMessage, ST_DDA_SRVMSG_TO_RECEIVERS, ppSrvMessages, pIndicator);
    }
  }
  res.traceMessage("~stDdaClJoiningSessionWithSrvMsg(%s, %s, %d)", pId, sEntity.c_str(), nResult);
  return nResult;
}

// Reports an unknown session as an error and a log file failure as fatal. Any other result from
// removeUser is returned unchanged.
std::int32_t ChatwardenPlugin::leaving(const char* pSessId, const ChatEntity* pEntity) {
  if (!isActive()) return ST_DDA_API_OK;
  ChatResource& res = *m_pResource;
  const char* pId = orNull(pSessId);
  const std::string sEntity = entityId(pEntity);
  res.traceMessage("+stDdaClLeavingSessionWithSrvMsg(%s, %s)", pId, sEntity.c_str());
  LockedSession pEntry = m_pSessionTable->lockChatSession(pId);
  if (!pEntry) {
    report(PLUGIN_STATUS_ERROR,
           "Velkora Parlantis ERROR: Unable to remove '%.255s' from session '%.255s': Session not found.",
           sEntity.c_str(), pId);
    return ST_DDA_API_SESSION_NOT_FOUND;
  }
  const std::int32_t nResult = pEntry->removeUser(pEntity);
  if (nResult == ST_DDA_API_LOG_FILE_ERROR)
    report(PLUGIN_STATUS_FATAL,
           "Velkora Parlantis FATAL ERROR: Log file error(s) while removing '%.255s' from session '%.255s', "
           "terminating.",
           sEntity.c_str(), pId);
  res.traceMessage("~stDdaClLeavingSessionWithSrvMsg(%s, %s)", pId, sEntity.c_str());
  return nResult;
}

std::int32_t ChatwardenPlugin::message(const char* pSessId, const ChatEntity* pSender, std::int32_t nLen,
                                       const char* pText, const ChatEntity* pReceiver, SrvMsg** ppSrvMessages,
                                       std::int32_t* pIndicator) {
  if (!isActive()) return ST_DDA_API_OK;
  // The names are asked for now, to arrive while the chat is looked up.
  prefetchEntity(pSender);
  prefetchEntity(pReceiver);
  ChatResource& res = *m_pResource;
  const char* pId = orNull(pSessId);
  res.traceMessage("+stDdaClSessionMsgWithSrvMsg(sess %s, msg '%s', len %d)", pId, orNull(pText), nLen);
  LockedSession pEntry = m_pSessionTable->lockChatSession(pId);
  if (!pEntry) {
    report(PLUGIN_STATUS_ERROR, "Velkora Parlantis ERROR: Session '%.255s' doesn't exist.", pId);
    return ST_DDA_API_SESSION_NOT_FOUND;
  }

  // The text is read once: its length, what the transcripts must change in
  // it and its span tags (only those beginning before the host's length).
  MessageText& text = threadMessageText();
  // A negative length is scanned as 0.
  scanMessage(pText, nLen > 0 ? nLen : 0, text);

  // Rich text: disclaimers wait until every span tag opened is closed.
  const bool bContinuesSpan = pEntry->m_nSpanDepth > 0;
  // A zero-length message leaves the depth unchanged. Closes cannot take the depth below 0: depth
  // 1 with three closes gives 0, and depth 0 with two opens and one close gives 1, so the
  // disclaimer waits.
  if (nLen != 0) {
    pEntry->m_nSpanDepth += text.nSpanOpen;
    for (int n = text.nSpanClose; n > 0 && pEntry->m_nSpanDepth > 0; --n) --pEntry->m_nSpanDepth;
  }

  std::int32_t nResult = pEntry->logText(pSender, text, pReceiver);
  if (nResult == ST_DDA_API_LOG_FILE_ERROR) {
    report(PLUGIN_STATUS_FATAL, "Velkora Parlantis FATAL ERROR: Unable to log message from '%.255s' to '%.255s', terminating.",
           entityId(pSender).c_str(), entityId(pReceiver).c_str());
  } else if (!pEntry->m_bDisclaimerSent && pEntry->m_nSpanDepth <= 0) {
    // Receivers always get the disclaimer, the sender too unless this is a place chat, and a
    // leading newline is added when this message closes a span opened earlier.
    const std::uint32_t nFlags = ST_DDA_DISCLAIMER_TO_RECEIVERS |
                                 (pEntry->m_nChatKind != ST_DDA_CHAT_PLACE ? ST_DDA_DISCLAIMER_TO_SENDER : 0u) |
                                 (bContinuesSpan ? ST_DDA_DISCLAIMER_NEWLINE : 0u);
    nResult = pEntry->GetDisclaimers(ppSrvMessages, pIndicator, nFlags, pText, nLen, nullptr);
    // Only a result of server messages marks the disclaimer as sent, so any other result retries
    // it on the next message. Either way, this result replaces the one from logText.
    if (nResult == ST_DDA_API_SRV_MSGS) pEntry->m_bDisclaimerSent = true;
  }
  res.traceMessage("~stDdaClSessionMsgWithSrvMsg(%s)", pId);
  return nResult;
}

void ChatwardenPlugin::traceDataMessage(const char* pEntryPoint, const char* pSessId, std::uint32_t nDataType,
                                        std::uint32_t nSubType, std::uint32_t nLen, const unsigned char* pData) {
  ChatResource& res = *m_pResource;
  // Returns before formatting when tracing is off. At most the first 32 bytes are dumped.
  if (!res.isTraceEnabled()) return;
  res.traceMessage("+%s(%s, dataType = %u, subType = %u, len = %u)", pEntryPoint, orNull(pSessId), nDataType,
                   nSubType, nLen);
  if (pData) res.traceHexDump(pData, nLen < 32 ? nLen : 32);
}

std::int32_t ChatwardenPlugin::dataMessage(const char* pSessId, std::uint32_t nDataType, std::uint32_t nSubType,
                                           std::uint32_t nLen, const unsigned char* pData) {
  ChatResource& res = *m_pResource;
  const char* pId = orNull(pSessId);
  // Traced even when inactive. The active and capture checks follow.
  traceDataMessage("stDdaClSessionDataMsgWithSrvMsg", pSessId, nDataType, nSubType, nLen, pData);
  std::int32_t nResult = ST_DDA_API_OK;
  // Only image data is logged. Anything else, or an inactive plug-in, returns OK.
  if (isActive() && m_settings.captureImages && res.isImageMessage(nDataType, nSubType, nLen, pData)) {
    res.traceMessage("+saveImage(%s)", pId);
    if (LockedSession pEntry = m_pSessionTable->lockChatSession(pId)) {
      nResult = pEntry->logImage(nLen, pData);
      if (nResult == ST_DDA_API_LOG_FILE_ERROR)
        report(PLUGIN_STATUS_FATAL, "Velkora Parlantis FATAL ERROR: Unable to save image for session '%.255s'.", pId);
    } else {
      report(PLUGIN_STATUS_ERROR, "Velkora Parlantis ERROR: Session '%.255s' doesn't exist.", pId);
      nResult = ST_DDA_API_SESSION_NOT_FOUND;
    }
    res.traceMessage("~saveImage(%s)", pId);
  }
  res.traceMessage("~stDdaClSessionDataMsgWithSrvMsg(%s)", pId);
  return nResult;
}

std::int32_t ChatwardenPlugin::cleanSrvMsgs(SrvMsg* pSrvMessages, std::int32_t nIndicator) {
  ChatResource& res = *m_pResource;
  res.traceMessage("+stDdaClCleanSrvMsgs(): Processing %d server messages", nIndicator);
  // A null array or a zero indicator frees nothing.
  if (!pSrvMessages || nIndicator == 0) {
    res.traceMessage("~stDdaClCleanSrvMsgs(): Message list is NULL or indicator is 0");
    return ST_DDA_API_OK;
  }
  for (std::int32_t i = 0; i < nIndicator; ++i) {
    SrvMsg& msg = pSrvMessages[i];
    // Texts marked static belong to their creator and are left alone. The others were malloc'd, as
    // in returnRefusal.
    if (msg.isStatic == 0 && msg.text) {
      std::free(msg.text);
      msg.text = nullptr;
    }
  }
  std::free(pSrvMessages);
  res.traceMessage("~stDdaClCleanSrvMsgs()");
  return ST_DDA_API_OK;
}

}  // namespace chatwarden
