// Agent runs under a time limit (internal to libnotesapi).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "notes/NotesAgents.h"
#include "notes/NotesApi.h"

namespace notes {

// The state of one run, shared between the caller and the run's thread.
struct AgentRunGuard {
  std::mutex mutex;
  std::condition_variable done;
  bool bDone = false;
  STATUS status = NOERROR;

  bool finished() {
    std::lock_guard lock(mutex);
    return bDone;
  }
};

// Runs IMPL(INFO) on a thread of its own and waits at most LIMIT for it.
// Returns the run's status (an exception from it: ERR_AGENT_FAILED). When
// the limit passes first the run is left to finish on its own, *ppLeft
// receives its guard and ERR_AGENT_TIME_LIMIT is returned.
STATUS runAgentWithLimit(const AgentImplementation& impl, const AgentRunInfo& info, std::chrono::milliseconds limit,
                         std::shared_ptr<AgentRunGuard>* ppLeft);

}  // namespace notes
