// The server task "parlantis": runs the log database's import agent at its
// interval, answers the console commands sent with "tell parlantis ..." and
// publishes its state as server statistics.
//
// One thread does everything, so an import blocks the console until the
// agent returns; commands sent meanwhile wait in the task's queue. Between
// its checks the task waits on that queue, so it uses no processor time
// while idle and answers a command as soon as it arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TaskStatistics.h"
#include "notes/NotesApi.h"
#include "win/Clock.h"

namespace nparlantis {

inline constexpr const char* kProductVersion = "5.6.5";
inline constexpr const char* kTaskName = "parlantis";
inline constexpr const char* kStatusLineName = "Parlantis Importer";
inline constexpr const char* kQueueName = "MQ$PARLANTIS";
inline constexpr const char* kIntervalVariable = "parlantis_import_interval";
inline constexpr const char* kDatabaseVariable = "parlantis_chatlog";
inline constexpr const char* kDefaultDatabase = "prlchatlog5.nsf";
inline constexpr const char* kImportAgent = "agXMLImporter";
inline constexpr std::int32_t kDefaultInterval = 60;
// Longest wait between two looks at the timers and the queue.
inline constexpr notes::DWORD kWaitMs = 200;

// The ten lines of the help text.
const std::vector<const char*>& helpLines();

class ParlantisTask {
 public:
  // Everything goes through API (the Notes runtime) and CLOCK (the times
  // of the statistics); both outlive the task.
  ParlantisTask(notes::INotesApi& api, win::IClock& clock);
  ParlantisTask(const ParlantisTask&) = delete;
  ParlantisTask& operator=(const ParlantisTask&) = delete;

  // The task's whole life: start, serve and import until the server or a
  // quit ends it, shut down. Returns 0, also after a failed start.
  notes::STATUS run();

  // The steps of run(), for tests that drive the loop themselves.
  // Start: false when the task cannot run (already logged); shutdown()
  // must follow either way.
  bool start();
  // One pass of the main loop, ending with a wait of at most kWaitMs on
  // the queue. False when the task must end.
  bool loopOnce();
  // Releases what start() obtained, publishes the shutdown statistics and
  // logs the last line.
  void shutdown();

  // Runs the agent once and counts the run; 0x0227 counts as success.
  // Returns the run's status.
  notes::STATUS importRun();
  // Takes every waiting console message and carries it out. False when a
  // quit is pending.
  bool serveConsole();
  // Carries out one console message.
  void handleMessage(const std::string& sMessage);

  std::int32_t interval() const { return m_nInterval; }
  bool paused() const { return m_bPaused; }

 private:
  void showStatus(const std::string& sText);
  std::string idleText() const;
  void showState();
  void readInterval();
  void commandInterval(const std::vector<std::string>& vWords);
  void commandPause();
  void commandResume();
  void commandImport();
  void showHelp();

  notes::INotesApi& m_rApi;
  win::IClock& m_rClock;
  TaskStatistics m_stats;

  std::int32_t m_nInterval = kDefaultInterval;
  bool m_bPaused = false;
  std::string m_sDatabase = kDefaultDatabase;

  notes::MQHANDLE m_hQueue = 0;
  bool m_bQueueOpen = false;
  notes::DBHANDLE m_hDb = 0;
  notes::HAGENT m_hAgent = 0;
  notes::HAGENTCTX m_hAgentContext = 0;

  notes::AddInTimer m_consoleTimer;
  notes::AddInTimer m_importTimer;
  bool m_bMessageWaiting = false;  // the last wait ended because something arrived
  bool m_bQueueFailing = false;    // reading the queue failed in the last round
};

}  // namespace nparlantis
