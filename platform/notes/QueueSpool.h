// A task's message queue as a folder of message files (internal to
// libnotesapi).
//
// DATA/.mq/KEY.lock is the creator's lock: an open-file-description write
// lock held for as long as the creator lives, so a second creator is refused
// and senders can ask whether anybody serves the queue without taking the
// lock themselves. DATA/.mq/KEY/ holds the messages, one file each, named so
// that the name order is the order of taking (priority, then arrival); a
// message is written under a temporary name and renamed into place, so a
// reader never sees half of one. ".quota" holds the capacity and ".quit"
// marks a pending quit. Every change happens under a lock on the folder, so
// the capacity holds with several senders. Waiting uses inotify on the
// folder, so a waiting task costs no processor time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "notes/NotesTypes.h"

namespace notes {

class QueueSpool {
 public:
  QueueSpool() = default;
  ~QueueSpool() { close(); }
  QueueSpool(const QueueSpool&) = delete;
  QueueSpool& operator=(const QueueSpool&) = delete;
  QueueSpool(QueueSpool&& other) noexcept;
  QueueSpool& operator=(QueueSpool&& other) noexcept;

  // Takes the creator's lock on LOCKPATH: the lock's descriptor, -1 with
  // ERR_DUPLICATE_MQ when a live process holds it, or ERR_MQ_SYSTEM.
  static int lockCreator(const std::string& sLockPath, STATUS* pStatus);
  // True while some process holds the creator's lock on LOCKPATH.
  static bool creatorAlive(const std::string& sLockPath);
  // Makes FOLDER a fresh, empty queue of nCapacity messages; what an earlier
  // creator left there is removed.
  static STATUS create(const std::string& sFolder, std::size_t nCapacity);
  // Removes FOLDER and every message in it (a link planted in its place is
  // removed, never followed).
  static void remove(const std::string& sFolder);

  // ERR_NOSUCH_MQ when FOLDER is not a queue folder.
  STATUS open(const std::string& sFolder);
  void close();
  bool isOpen() const { return m_nDir >= 0; }

  // ERR_MQ_FULL when the queue holds its capacity.
  STATUS put(WORD nPriority, const char* pData, std::size_t nLen);
  // The next message, at most MQ_MAX_MSGSIZE bytes. ERR_MQ_EMPTY.
  STATUS get(std::string* pMessage);
  STATUS putQuit();
  bool quitPending() const;
  bool hasMessage() const;
  // A second descriptor of the folder, for a wait that must not depend on
  // this object staying alive. -1 on failure.
  int duplicateFolder() const;

  // An inotify descriptor watching FOLDER for arriving messages and quit
  // marks, for wait(); -1 when none can be had.
  static int watch(const std::string& sFolder);
  // Waits on the queue folder DIRFD until it holds a message or a quit mark
  // (NOERROR), bStop is set or nWakeFd (-1: none) becomes readable
  // (NOERROR), or nTimeoutMs passed (ERR_MQ_TIMEOUT). nWatchFd is the
  // folder's watch(); without one (-1) the folder is looked at every 50 ms.
  static STATUS wait(int nDirFd, int nWatchFd, DWORD nTimeoutMs, int nWakeFd, const std::atomic<bool>& bStop);

 private:
  int m_nDir = -1;
  std::size_t m_nCapacity = MQ_DEFAULT_CAPACITY;
};

}  // namespace notes
