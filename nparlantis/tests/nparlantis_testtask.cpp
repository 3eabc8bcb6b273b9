// nparlantis as tests run it: the same program with agent implementations
// of its own registered first, so a test database's import agent can have
// nothing to do, fail, take its time or hang. Each run appends
// "<implementation> start" to agentruns.log in the data folder.
//   test.nowork  answers 0x0227 (nothing to do)
//   test.fail    answers "Agent failed"
//   test.slow    takes PRL_TEST_AGENT_MS milliseconds (default 2000)
//   test.hang    takes five minutes
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "TaskMain.h"
#include "notes/NotesAgents.h"
#include "notes/StandInServer.h"

using namespace notes;

namespace {

void recordStart(const char* pImpl) {
  std::string sLine = std::string(pImpl) + " start\n";
  int nFd = ::open((dataDirectory() + "/agentruns.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (nFd < 0) return;
  ssize_t nIgnored = ::write(nFd, sLine.data(), sLine.size());
  (void)nIgnored;
  ::close(nFd);
}

}  // namespace

int main(int argc, char** argv) {
  registerAgentImplementation("test.nowork", [](const AgentRunInfo&) {
    recordStart("test.nowork");
    return ERR_AGENT_NO_WORK;
  });
  registerAgentImplementation("test.fail", [](const AgentRunInfo&) {
    recordStart("test.fail");
    return ERR_AGENT_FAILED;
  });
  registerAgentImplementation("test.slow", [](const AgentRunInfo&) {
    recordStart("test.slow");
    const char* pMs = std::getenv("PRL_TEST_AGENT_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(pMs ? std::atoi(pMs) : 2000));
    return NOERROR;
  });
  registerAgentImplementation("test.hang", [](const AgentRunInfo&) {
    recordStart("test.hang");
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return NOERROR;
  });
  return nparlantis::programMain(argc, argv);
}
