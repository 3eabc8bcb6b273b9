// The real Notes runtime with the task's time faked: elapsed-time checks
// and queue waits run on a millisecond counter that only waits move, and
// the statistics calls and agent runs are recorded. A test drives the task's
// loop through simulated minutes without sleeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "notes/NotesForwarding.h"
#include "notes/NotesHelpers.h"

namespace nparlantis::testing {

class FakeTimeNotes final : public notes::ForwardingNotesApi {
 public:
  FakeTimeNotes(notes::INotesApi& inner, win::FakeClock& clock)
      : ForwardingNotesApi(inner), m_rClock(clock), m_tStart(clock.now()) {}

  std::int64_t nowMs() const { return m_nNowMs; }
  void advanceMs(std::int64_t nMs) {
    m_nNowMs += nMs;
    m_rClock.set(m_tStart + static_cast<std::time_t>(m_nNowMs / 1000));
  }

  bool AddInSecondsHaveElapsed(notes::DWORD nSeconds, notes::AddInTimer* pTimer) override {
    return pTimer && notes::secondsHaveElapsed(*pTimer, nSeconds, m_nNowMs);
  }
  // Something waiting ends the wait at once; otherwise the time passes.
  notes::STATUS MQWait(notes::MQHANDLE hQueue, notes::DWORD nTimeoutMs) override {
    if (m_rInner.MQWait(hQueue, 0) == notes::NOERROR) return notes::NOERROR;
    advanceMs(nTimeoutMs);
    return notes::ERR_MQ_TIMEOUT;
  }
  notes::STATUS AgentRun(notes::HAGENT hAgent, notes::HAGENTCTX hContext, notes::DHANDLE hSelection,
                         notes::DWORD nFlags) override {
    vRunsAtMs.push_back(m_nNowMs);
    return m_rInner.AgentRun(hAgent, hContext, hSelection, nFlags);
  }
  notes::STATUS StatUpdate(const char* pFacility, const char* pStatName, notes::WORD nFlags, notes::WORD nValueType,
                           const void* pValue) override {
    vStatCalls.push_back(std::string(nFlags == notes::ST_UPDATE_ADD ? "add " : "set ") + pFacility + "." + pStatName);
    return m_rInner.StatUpdate(pFacility, pStatName, nFlags, nValueType, pValue);
  }
  void StatDelete(const char* pFacility, const char* pStatName) override {
    vStatCalls.push_back(std::string("del ") + pFacility + "." + pStatName);
    m_rInner.StatDelete(pFacility, pStatName);
  }

  std::vector<std::int64_t> vRunsAtMs;
  std::vector<std::string> vStatCalls;

 private:
  win::FakeClock& m_rClock;
  std::time_t m_tStart;
  std::int64_t m_nNowMs = 0;
};

}  // namespace nparlantis::testing
