// An agent run that hangs does not hang its caller.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "NotesFixture.h"

namespace notes::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An implementation that hangs until released; shared, so a run left
// behind may outlive the test safely.
struct Gate {
  // All three fields are accessed under this mutex by both the test thread and the run thread.
  std::mutex mutex;
  std::condition_variable cv;
  // The predicate the gated run waits on; it is set only under the mutex.
  bool bOpen = false;
  // Counts calls that actually reach the gated implementation.
  int nRuns = 0;
};

// Each test gets a fresh database. Every agent opened through openAgent is recorded so that
// TearDown destroys its run context before closing the agent, and only then closes the database.
class AgentRunLimitTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    m_hDb = newDb("prlchatlog5.nsf");
  }
  void TearDown() override {
    for (auto [hAgent, hCtx] : m_vOpen) {
      api.AgentDestroyRunContext(hCtx);
      api.AgentClose(hAgent);
    }
    api.NSFDbClose(m_hDb);
    NotesTest::TearDown();
  }
  std::pair<HAGENT, HAGENTCTX> openAgent(const std::string& sTitle, const std::string& sImpl) {
    NOTEID id = 0;
    // EXPECT rather than ASSERT, so a failed setup lets the test continue with zero handles.
    EXPECT_EQ(createAgent(api, m_hDb, {sTitle, AGENT_TRIGGER_SCHEDULED, true, sImpl}, &id), NOERROR);
    HAGENT hAgent = 0;
    HAGENTCTX hCtx = 0;
    EXPECT_EQ(api.AgentOpen(m_hDb, id, &hAgent), NOERROR);
    EXPECT_EQ(api.AgentCreateRunContext(hAgent, nullptr, 0, &hCtx), NOERROR);
    m_vOpen.emplace_back(hAgent, hCtx);
    return {hAgent, hCtx};
  }

  DBHANDLE m_hDb = 0;
  std::vector<std::pair<HAGENT, HAGENTCTX>> m_vOpen;
};

TEST_F(AgentRunLimitTest, AHangingRunFailsWithItsStatusAfterTheLimitAndBlocksNoOtherRun) {
  // A limit of 1; the timing checks below expect a run to be cut off after about one second.
  api.OSSetEnvironmentInt("AgentRunTimeLimit", 1);
  auto pGate = std::make_shared<Gate>();
  registerAgentImplementation("test.gate", [pGate](const AgentRunInfo&) -> STATUS {
    std::unique_lock lock(pGate->mutex);
    ++pGate->nRuns;
    // The 30-second bound ends the hang on its own if the gate is never opened.
    pGate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return pGate->bOpen; });
    return ERR_AGENT_NO_WORK;
  });
  registerAgentImplementation("test.throws", [](const AgentRunInfo&) -> STATUS { throw std::runtime_error("x"); });
  auto [hAgent, hCtx] = openAgent("agXMLImporter", "test.gate");
  auto [hOther, hOtherCtx] = openAgent("agOther", kRecordRunImplementation);
  auto [hThrows, hThrowsCtx] = openAgent("agThrows", "test.throws");

  auto t = Clock::now();
  // The caller gets ERR_AGENT_TIME_LIMIT after roughly 1 s while the implementation is still
  // waiting on the gate.
  EXPECT_EQ(api.AgentRun(hAgent, hCtx, 0, 0), ERR_AGENT_TIME_LIMIT);
  auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  EXPECT_GE(nMs, 950);
  EXPECT_LT(nMs, 5000);
  EXPECT_EQ(statusText(api, ERR_AGENT_TIME_LIMIT), "Agent run exceeded its time limit");

  t = Clock::now();
  // A second run of the same agent is refused within 500 ms without reaching the implementation,
  // so nRuns stays at 1.
  EXPECT_EQ(api.AgentRun(hAgent, hCtx, 0, 0), ERR_AGENT_BUSY) << "the first run still hangs";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 500);
  EXPECT_EQ(api.AgentRun(hOther, hOtherCtx, 0, 0), NOERROR) << "other agents run meanwhile";
  // An exception thrown by an implementation comes back as ERR_AGENT_FAILED.
  EXPECT_EQ(api.AgentRun(hThrows, hThrowsCtx, 0, 0), ERR_AGENT_FAILED);

  {
    std::lock_guard lock(pGate->mutex);
    pGate->bOpen = true;
  }
  pGate->cv.notify_all();
  STATUS s = ERR_AGENT_BUSY;
  // Up to 100 tries 20 ms apart, about 2 s in total, give the released first run time to end.
  for (int i = 0; i < 100 && s == ERR_AGENT_BUSY; ++i) {
    s = api.AgentRun(hAgent, hCtx, 0, 0);
    if (s == ERR_AGENT_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(s, ERR_AGENT_NO_WORK) << "runs again once the hanging run ended";
  std::lock_guard lock(pGate->mutex);
  // 2 counts the hung run and the final run; the busy attempts never called the implementation.
  EXPECT_EQ(pGate->nRuns, 2);
}

TEST_F(AgentRunLimitTest, WithoutASettingTheLimitIsGenerous) {
  registerAgentImplementation("test.slow", [](const AgentRunInfo&) -> STATUS {
    // 1100 ms is longer than the 1-second limit used above, so any of these settings that imposed
    // such a limit would fail the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return NOERROR;
  });
  auto [hAgent, hCtx] = openAgent("agSlow", "test.slow");
  // An empty, zero, negative or non-numeric setting must each behave as though no limit were set.
  for (const char* pValue : {"", "0", "-3", "abc"}) {
    api.OSSetEnvironmentVariable("AgentRunTimeLimit", pValue);
    EXPECT_EQ(api.AgentRun(hAgent, hCtx, 0, 0), NOERROR) << "AgentRunTimeLimit=" << pValue;
  }
}

}  // namespace
}  // namespace notes::testing
