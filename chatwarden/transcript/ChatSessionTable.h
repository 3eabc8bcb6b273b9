// The open chats, by the host's session id.
//
// The host is meant to call one entry point at a time, but a real server
// may not, so the table is guarded: one mutex for the map and the counters,
// held only to find, insert or remove an entry, and one mutex per entry,
// held for the whole of an event on that chat. Events on different chats
// run side by side; events on one chat are serialised. A later store of
// shared state (the rule sets) follows the same pattern: a short lock on
// the shared map, the work under the lock of the object found.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "transcript/ChatSessionEntry.h"
#include "transcript/SessionIndex.h"

namespace chatwarden {

// An entry held for one event: the entry's lock is held as long as this
// lives. Empty when the session does not exist (or has just ended).
class LockedSession {
 public:
  LockedSession() = default;
  LockedSession(std::shared_ptr<ChatSessionEntry> pEntry, std::unique_lock<std::mutex> lock)
      : m_pEntry(std::move(pEntry)), m_lock(std::move(lock)) {}
  explicit operator bool() const { return m_pEntry != nullptr; }
  ChatSessionEntry* operator->() const { return m_pEntry.get(); }
  ChatSessionEntry& operator*() const { return *m_pEntry; }

 private:
  std::shared_ptr<ChatSessionEntry> m_pEntry;
  std::unique_lock<std::mutex> m_lock;
};

class ChatSessionTable {
 public:
  explicit ChatSessionTable(TranscriptContext& context);
  virtual ~ChatSessionTable();
  ChatSessionTable(const ChatSessionTable&) = delete;
  ChatSessionTable& operator=(const ChatSessionTable&) = delete;

  // Creates the entry and writes its file heads: ST_DDA_API_OK,
  // ST_DDA_API_SESSION_EXISTS or ST_DDA_API_LOG_FILE_ERROR (the entry stays).
  std::int32_t openChatSession(std::string_view sSessionId);
  // The entry, or null. Unguarded: for a caller that knows no other thread
  // works on the table (tests, the shutdown); events use lockChatSession.
  ChatSessionEntry* findChatSession(std::string_view sSessionId);
  // The entry, locked for one event, or an empty handle (with the same
  // traces as findChatSession).
  LockedSession lockChatSession(std::string_view sSessionId);
  // Completes the files and discards the entry: ST_DDA_API_OK,
  // ST_DDA_API_SESSION_NOT_FOUND or ST_DDA_API_LOG_FILE_ERROR.
  std::int32_t closeChatSession(std::string_view sSessionId);
  // Completes and discards every entry, in ascending order of id (bytes
  // compared as unsigned values); false when any failed.
  bool closeAllChatSession();

  std::int32_t concurrentSessions() const;
  std::int32_t peakSessions() const;

 private:
  // Looks the id up under the table's lock; traces as findChatSession.
  std::shared_ptr<ChatSessionEntry> findShared(std::string_view sSessionId);

  TranscriptContext& m_rContext;
  mutable std::mutex m_mutex;  // guards m_sessions and the counters
  SessionIndex<ChatSessionEntry> m_sessions;
  std::int32_t m_nConcurrent = 0;
  std::int32_t m_nPeak = 0;
};

}  // namespace chatwarden
