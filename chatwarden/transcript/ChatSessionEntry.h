// One open chat: its id, the GUID that names its files, its participants
// and the state of its transcript files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "policy/ChatRules.h"
#include "stdda_cl.h"
#include "transcript/MessageText.h"
#include "transcript/TranscriptContext.h"

namespace chatwarden {

class ChatSessionEntry : public IDisclaimerLog {
 public:
  // A UUID's text: 36 characters.
  static constexpr std::size_t kGuidSize = 36;

  // Fixes the GUID and the file names; writes nothing.
  ChatSessionEntry(TranscriptContext& context, std::string_view sSessionId);
  virtual ~ChatSessionEntry();
  ChatSessionEntry(const ChatSessionEntry&) = delete;
  ChatSessionEntry& operator=(const ChatSessionEntry&) = delete;

  // Each returns ST_DDA_API_OK or ST_DDA_API_LOG_FILE_ERROR; addUser also
  // ST_DDA_API_CHAT_DENIED with the refusal text (or null) in *ppMessage.
  std::int32_t startSession();
  std::int32_t endSession();
  std::int32_t addUser(const ChatEntity* pEntity, const ChatEntity* pScope, char** ppMessage);
  std::int32_t removeUser(const ChatEntity* pEntity);
  std::int32_t logText(const ChatEntity* pSender, std::int32_t nLen, const char* pText, const ChatEntity* pReceiver);
  // The same with a text already read (scanMessage): the message entry
  // point reads each text once.
  std::int32_t logText(const ChatEntity* pSender, const MessageText& text, const ChatEntity* pReceiver);
  // Saves an image data message (header included, nLen > 13) as a file of
  // its own beside the transcript and records it in the XML transcript.
  std::int32_t logImage(std::uint32_t nLen, const unsigned char* pData);
  // The disclaimers that apply to this chat, as server messages for the
  // host: ST_DDA_API_OK when there are none.
  std::int32_t GetDisclaimers(SrvMsg** ppSrvMessages, std::int32_t* pIndicator, std::uint32_t nFlags,
                              const char* pText, std::int32_t nLen, char** ppDenyMessage);
  // Rebuilds the chat's disclaimer set from its participants against the
  // store's current disclaimers: ST_DDA_API_OK or ST_DDA_API_CHAT_DENIED.
  std::int32_t RefreshDisclaimers(char** ppDenyMessage);
  // A disclaimer handed out, as a message without sender and receiver.
  std::int32_t logDisclaimer(const char* pText) override;

  const std::string& sessionId() const { return m_sSessionId; }
  std::string_view guid() const { return std::string_view(m_aGuid, m_nGuidSize); }
  const std::vector<std::string>& participants() const { return m_participants; }

  // The members every event touches come first and lie close together, so
  // that with many thousands of open chats an event reaches few cache lines
  // of its chat, all of them known once the entry is found (the file names
  // are made from the GUID kept here, not read from strings elsewhere).

  // Held for the whole of one event on this chat (see ChatSessionTable).
  std::mutex m_eventMutex;
  // Set under m_eventMutex when the chat was completed: an event that found
  // the entry just before its end then sees no session.
  bool m_bClosed = false;
  bool m_bDisclaimerSent = false;
  std::int32_t m_nChatKind = ST_DDA_CHAT_TWO_PARTY;  // or ST_DDA_CHAT_PLACE
  std::int32_t m_nSpanDepth = 0;
  // Indices into m_pDisclaimerRules, ascending; the set was built for the
  // store's disclaimer load m_nRulesGeneration.
  std::int32_t m_nRulesGeneration = 0;
  RuleSetPtr m_pDisclaimerRules;
  std::vector<std::int32_t> m_disclaimerSet;

 private:
  TranscriptContext& m_rContext;
  std::string m_sSessionId;
  std::time_t m_tLastFlush;
  std::int32_t m_nPart = 0;
  bool m_bHasContent = false;
  // The completion lines are in the active XML file but its rename (or
  // removal) failed; retried before anything else is written to it.
  bool m_bCompletionPending = false;
  bool m_bPendingFinal = false;
  // The active XML file lacks its head (writing it failed).
  bool m_bXmlHeadMissing = false;
  bool m_bNamesPending = false;
  // The GUID that names the chat's files; none (size 0) when the UUID
  // source failed.
  std::uint8_t m_nGuidSize = 0;
  char m_aGuid[kGuidSize];

  // The chat's file whose name ends in SUFFIX: the log folder, "prl5_", the
  // GUID and SUFFIX.
  std::string filePath(std::string_view sSuffix) const;
  // The same, made in BUFFER (for the record path, a buffer that is reused).
  const std::string& filePathIn(std::string& sBuffer, std::string_view sSuffix) const;
  bool addXMLFileHeader();
  // Writes the joined (with or without scope) or left record.
  bool logStateChange(bool bJoined, const ChatEntity* pEntity, const ChatEntity* pScope);
  bool addTXTFileHeader();
  bool maybeFlushXMLFile(bool bFinal);
  bool closeTXTFile();
  // Renames (or, without content, removes) a completed active XML part.
  bool finishXmlPart(bool bFinal, std::time_t tNow);
  // Makes the active XML file ready for a record: a part whose completion
  // was written but not renamed is finished first, and a head that could
  // not be written is written now, so that no record follows a completion
  // or stands in a file without its head.
  bool prepareXmlPart();
  // What a record is, for the trace of a failed write.
  enum class Record { Head, Joined, Left, Message, Image, Completion, Footer };
  // Appends RECORD (already in text-mode form, CR LF line ends) as one
  // durable record: a failed record is taken back out of the file, traced
  // with the step that failed.
  bool appendRecord(const std::string& sPath, std::string_view sRecord, Record kind);
  bool appendRecord(const std::string& sPath, const win::ConstBuffer* pPieces, std::size_t nPieces, Record kind);
  // A file of the chat was created, renamed or removed: its folder must be
  // synced before the operation reports success.
  void nameChanged(const std::string& sPath);
  // Syncs the folder once for every name changed since the last sync;
  // traces a failure (and tries again at the next operation).
  bool commitNames();
  std::string xmlPartName(bool bFinal) const;
  // The id and message-body encodings of the XML log: escaped, or with
  // encryption on, encrypted. False when a value cannot be encrypted: the
  // record must not be written then, never in clear.
  bool appendId(std::string& sOut, std::string_view sId);
  void appendXmlStamp(std::string& sOut);
  void appendTextStamp(std::string& sOut);

  std::vector<std::string> m_participants;
  std::string m_sPendingName;

 public:
  std::uint32_t m_nImageCount = 0;
};

}  // namespace chatwarden
