/*
 * Keeps the open chats in a SessionIndex guarded by m_mutex, together with a count of concurrent
 * sessions and its peak. Each event on a chat is serialised by the entry's own m_eventMutex, and
 * the table lock is released before any caller waits on an entry's mutex. openChatSession inserts
 * an entry that already holds its event mutex, so lockChatSession blocks until startSession has
 * run. The close methods take entries out of the index first, then end each one under its mutex
 * and set m_bClosed, so an event that was already waiting on the entry gets an empty handle.
 */
#include "transcript/ChatSessionTable.h"

#include <algorithm>
#include <vector>

namespace chatwarden {

ChatSessionTable::ChatSessionTable(TranscriptContext& context) : m_rContext(context) {
  m_rContext.trace.traceMessage("ChatSessionTable::ChatSessionTable()");
}

ChatSessionTable::~ChatSessionTable() { m_rContext.trace.traceMessage("ChatSessionTable::~ChatSessionTable()"); }

std::int32_t ChatSessionTable::concurrentSessions() const {
  std::lock_guard lock(m_mutex);
  return m_nConcurrent;
}

std::int32_t ChatSessionTable::peakSessions() const {
  std::lock_guard lock(m_mutex);
  return m_nPeak;
}

std::int32_t ChatSessionTable::openChatSession(std::string_view sSessionId) {
  ITrace& res = m_rContext.trace;
  const std::string sId(sSessionId);
  res.traceMessage("..+ChatSessionTable::openChatSession(%s)", sId.c_str());
  // This early check only avoids building an entry for an id that is already taken; the insert
  // below still decides when two threads race.
  if (findShared(sSessionId)) {
    res.traceMessage("..->Chat session already exists");
    return ST_DDA_API_SESSION_EXISTS;
  }
  auto pEntry = std::make_shared<ChatSessionEntry>(m_rContext, sSessionId);
  // The new entry is locked before anyone can find it, so no event of the
  // chat runs before its heads are written.
  std::unique_lock entryLock(pEntry->m_eventMutex);
  std::int32_t nConcurrent;
  std::int32_t nPeak;
  {
    std::lock_guard lock(m_mutex);
    if (!m_sessions.insert(pEntry)) {
      // Another thread started the same session in the meantime.
      res.traceMessage("..->Chat session already exists");
      return ST_DDA_API_SESSION_EXISTS;
    }
    // Worked case: concurrent 3 and peak 3 give 4 and 4; concurrent 2 and peak 5 give 3 and leave
    // the peak at 5.
    if (++m_nConcurrent > m_nPeak) m_nPeak = m_nConcurrent;
    // Copied under the lock so the trace shows a matching pair even if other threads change the
    // counters at once.
    nConcurrent = m_nConcurrent;
    nPeak = m_nPeak;
  }
  res.traceMessage("..->Concurrent sessions increased to: %ld (peak: %ld)", static_cast<long>(nConcurrent),
                   static_cast<long>(nPeak));
  res.traceMessage("..-ChatSessionTable::openChatSession(%s)", sId.c_str());
  // startSession runs with the table lock released but the entry lock still held, so other chats
  // go on while this chat's events wait. A failure here leaves the entry in the table and counted.
  return pEntry->startSession();
}

std::shared_ptr<ChatSessionEntry> ChatSessionTable::findShared(std::string_view sSessionId) {
  ITrace& res = m_rContext.trace;
  const bool bTrace = res.isTraceEnabled();
  // The id is copied only when tracing is on, which spares an allocation on every event.
  const std::string sId = bTrace ? std::string(sSessionId) : std::string();
  if (bTrace) res.traceMessage("..+ChatSessionTable::findChatSession(%s)", sId.c_str());
  std::shared_ptr<ChatSessionEntry> pEntry;
  {
    std::lock_guard lock(m_mutex);
    // Copying the shared_ptr while the lock is held keeps the entry alive even if a close erases
    // it right after.
    if (const auto* pFound = m_sessions.find(sSessionId)) pEntry = *pFound;
  }
  if (pEntry) res.traceMessage("..->Found session");
  if (bTrace) res.traceMessage("..-ChatSessionTable::findChatSession(%s)", sId.c_str());
  return pEntry;
}

ChatSessionEntry* ChatSessionTable::findChatSession(std::string_view sSessionId) {
  return findShared(sSessionId).get();  // the table keeps the entry alive
}

LockedSession ChatSessionTable::lockChatSession(std::string_view sSessionId) {
  std::shared_ptr<ChatSessionEntry> pEntry = findShared(sSessionId);
  if (!pEntry) return {};
  std::unique_lock lock(pEntry->m_eventMutex);
  // m_bClosed is set under this same mutex by both close methods, so the test is reliable once the
  // lock is held.
  if (pEntry->m_bClosed) return {};  // ended while this event waited for it
  return LockedSession(std::move(pEntry), std::move(lock));
}

std::int32_t ChatSessionTable::closeChatSession(std::string_view sSessionId) {
  ITrace& res = m_rContext.trace;
  const std::string sId(sSessionId);
  res.traceMessage("..+ChatSessionTable::closeChatSession(%s)", sId.c_str());
  std::int32_t nResult = ST_DDA_API_SESSION_NOT_FOUND;
  std::shared_ptr<ChatSessionEntry> pEntry;
  std::int32_t nConcurrent = 0;
  std::int32_t nPeak = 0;
  {
    // Out of the table first: later events of the chat find nothing.
    std::lock_guard lock(m_mutex);
    pEntry = m_sessions.erase(sSessionId);
    if (pEntry) {
      nConcurrent = --m_nConcurrent;
      nPeak = m_nPeak;
    }
  }
  if (pEntry) {
    {
      std::lock_guard entryLock(pEntry->m_eventMutex);
      // The result of endSession becomes the return value. ST_DDA_API_SESSION_NOT_FOUND remains
      // only when the erase found nothing.
      nResult = pEntry->endSession();
      pEntry->m_bClosed = true;
    }
    // Only this reference is dropped here; a LockedSession still held elsewhere keeps the entry
    // alive until it is released.
    pEntry.reset();
    res.traceMessage("->Concurrent sessions decreased to: %d (peak: %d)", nConcurrent, nPeak);
  }
  res.traceMessage("..-ChatSessionTable::closeChatSession(%s)", sId.c_str());
  return nResult;
}

bool ChatSessionTable::closeAllChatSession() {
  ITrace& res = m_rContext.trace;
  res.traceMessage("..+ChatSessionTable::closeAllChatSession()");
  std::vector<std::shared_ptr<ChatSessionEntry>> vEntries;
  std::int32_t nPeak;
  std::int32_t nConcurrent;
  {
    std::lock_guard lock(m_mutex);
    vEntries = m_sessions.takeAll();
    nConcurrent = m_nConcurrent;
    // takeAll has emptied the index, so the counter goes down by exactly the number taken: 5 open
    // and 5 taken leaves 0.
    m_nConcurrent -= static_cast<std::int32_t>(vEntries.size());
    nPeak = m_nPeak;
  }
  // Ascending id, bytes compared as unsigned values (std::string's order).
  std::sort(vEntries.begin(), vEntries.end(),
            [](const auto& a, const auto& b) { return a->sessionId() < b->sessionId(); });
  bool bAllDone = true;
  for (auto& pEntry : vEntries) {
    {
      std::lock_guard entryLock(pEntry->m_eventMutex);
      // Only ST_DDA_API_LOG_FILE_ERROR clears bAllDone; any other result still counts as done.
      if (pEntry->endSession() == ST_DDA_API_LOG_FILE_ERROR) bAllDone = false;
      pEntry->m_bClosed = true;
    }
    pEntry.reset();
    // The traced count falls from the value before the close: with three entries it reads 2, 1, 0.
    res.traceMessage("->Concurrent sessions shutdown to: %d (peak: %d)", --nConcurrent, nPeak);
  }
  res.traceMessage("..-ChatSessionTable::closeAllChatSession()");
  return bAllDone;
}

}  // namespace chatwarden
