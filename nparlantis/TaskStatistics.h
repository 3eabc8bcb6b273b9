// The server statistics the task publishes, all under the facility
// "Velkora". They belong to the server, not to the task's process: they
// outlive the task, which is why every start and every "reset" first
// removes what an earlier run or another component left.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "notes/NotesApi.h"
#include "win/Clock.h"

namespace nparlantis {

inline constexpr const char* kStatFacility = "Velkora";

// The names removed at start and on "reset", in this order.
const std::array<const char*, 36>& resetStatisticNames();

class TaskStatistics {
 public:
  // Times come from CLOCK; the statistics go to API.
  TaskStatistics(notes::INotesApi& api, win::IClock& clock) : m_rApi(api), m_rClock(clock) {}

  // "Parlantis.Import.Interval" = "<n> seconds".
  void publishInterval(std::int32_t nSeconds);
  // "Parlantis.Import.Database" = PATH.
  void publishDatabase(const std::string& sPath);
  // The task is ready: "Parlantis.Task.Start" now, "Parlantis.Task.Running"
  // "TRUE", "Parlantis.Task.Quit" removed, then the reset names removed.
  void publishStart();
  // Adds 1 to "Parlantis.Import.Runs".
  void countImportRun();
  // Removes the reset names and sets "Parlantis.Stats.Reset" to now.
  void reset();
  // "Parlantis.Task.Paused" = "TRUE", or removed.
  void publishPaused();
  void withdrawPaused();
  // The task ends: "Parlantis.Task.Quit" now, "Parlantis.Task.Running"
  // "FALSE", "Parlantis.Task.Start" and "Parlantis.Task.Paused" removed.
  void publishShutdown();

 private:
  void setText(const char* pName, const std::string& sValue);
  void setNow(const char* pName);
  void remove(const char* pName);

  notes::INotesApi& m_rApi;
  win::IClock& m_rClock;
};

}  // namespace nparlantis
