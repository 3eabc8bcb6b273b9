/*
 * Registers, once per process, the agent callback that runs one import. The callback reads the
 * settings, sets a deadline, runs a LogImporter over the agent's database, publishes its
 * statistics and returns the import's status to the agent run.
 */
#include "ImportAgent.h"

#include <chrono>
#include <mutex>

#include "LogImporter.h"
#include "notes/NotesAgents.h"

namespace logarchive {

void registerImportAgent() {
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    notes::registerAgentImplementation(notes::kXmlImportImplementation, [](const notes::AgentRunInfo& info) {
      const ImportSettings settings = ImportSettings::read(win::machineRegistry());
      long nLimit = info.pApi->OSGetEnvironmentLong("AgentRunTimeLimit");
      if (nLimit <= 0) nLimit = notes::kDefaultAgentRunTimeLimit;
      // The limit is taken as seconds, so multiplying by 800 ms gives four fifths of it: 600 sets
      // the deadline 480 s ahead. The default applies when the value read is 0 or negative.
      const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nLimit * 800);
      const ImportEnvironment env{info.pApi,           info.hDb, &win::posixFileSystem(), &win::systemClock(),
                                  &win::cryptoProvider(), &win::programRunner()};
      LogImporter importer(env, settings);
      const notes::STATUS s = importer.run(tDeadline);
      // Statistics are published even when the run failed, before its status is returned.
      publishStatistics(*info.pApi, importer.statistics(), win::systemClock().now());
      return s;
    });
  });
}

}  // namespace logarchive
