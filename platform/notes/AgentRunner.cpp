#include "notes/AgentRunner.h"

#include <system_error>
#include <thread>

namespace notes {

namespace {
STATUS runGuarded(const AgentImplementation& impl, const AgentRunInfo& info) {
  try {
    return impl(info);
  } catch (...) {
    return ERR_AGENT_FAILED;
  }
}
}  // namespace

STATUS runAgentWithLimit(const AgentImplementation& impl, const AgentRunInfo& info, std::chrono::milliseconds limit,
                         std::shared_ptr<AgentRunGuard>* ppLeft) {
  auto pGuard = std::make_shared<AgentRunGuard>();
  std::thread worker;
  try {
    worker = std::thread([pGuard, impl, info] {
      STATUS s = runGuarded(impl, info);
      std::lock_guard lock(pGuard->mutex);
      pGuard->status = s;
      pGuard->bDone = true;
      pGuard->done.notify_all();
    });
  } catch (const std::system_error&) {
    return runGuarded(impl, info);  // no thread to be had: run here, without a limit
  }
  std::unique_lock lock(pGuard->mutex);
  if (!pGuard->done.wait_for(lock, limit, [&] { return pGuard->bDone; })) {
    lock.unlock();
    worker.detach();  // it keeps its guard and its copies; nothing here waits for it any more
    if (ppLeft) *ppLeft = pGuard;
    return ERR_AGENT_TIME_LIMIT;
  }
  STATUS s = pGuard->status;
  lock.unlock();
  worker.join();
  return s;
}

}  // namespace notes
