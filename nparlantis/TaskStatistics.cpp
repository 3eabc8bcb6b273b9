/*
 * Writes the task's server statistics under kStatFacility through the Notes API: text values, the
 * clock's current time as a TIMEDATE, a counter raised with ST_UPDATE_ADD, and deletions.
 * ParlantisTask calls these methods at start, after each import, on console commands and at
 * shutdown. The reset names are deleted both at start and on reset, so the counters among them
 * begin from nothing at those moments.
 */
#include "TaskStatistics.h"

#include "notes/NotesHelpers.h"

namespace nparlantis {

using namespace notes;

// A fixed list of 36 names, built once; publishStart and reset delete them in this order.
const std::array<const char*, 36>& resetStatisticNames() {
  // Apart from the run count, other components publish these; removing
  // them makes each start and each reset begin from nothing.
  static const std::array<const char*, 36> kNames = {
      "Parlantis.Import.Runs",
      "Parlantis.Import.FTUpdates",
      "Parlantis.Import.FTUpdates.Errors",
      "Parlantis.Import.Logs.Errors",
      "Parlantis.Import.Logs.Skipped",
      "Parlantis.Import.Queue.Singles.Last",
      "Parlantis.Import.Queue.Singles.Total",
      "Parlantis.Import.Queue.Singles.Peak",
      "Parlantis.Import.Queue.Singles.PeakTime",
      "Parlantis.Import.Queue.Starts.Last",
      "Parlantis.Import.Queue.Starts.Total",
      "Parlantis.Import.Queue.Starts.Peak",
      "Parlantis.Import.Queue.Starts.PeakTime",
      "Parlantis.Import.Queue.Parts.Last",
      "Parlantis.Import.Queue.Parts.Total",
      "Parlantis.Import.Queue.Parts.Peak",
      "Parlantis.Import.Queue.Parts.PeakTime",
      "Parlantis.Import.Queue.Finals.Last",
      "Parlantis.Import.Queue.Finals.Total",
      "Parlantis.Import.Queue.Finals.Peak",
      "Parlantis.Import.Queue.Finals.PeakTime",
      "Parlantis.Import.Queue.FileTransfers.Last",
      "Parlantis.Import.Queue.FileTransfers.Total",
      "Parlantis.Import.Queue.FileTransfers.Peak",
      "Parlantis.Import.Queue.FileTransfers.PeakTime",
      "Parlantis.Import.Deletions.Pending",
      "Parlantis.Rules.Database",
      "Parlantis.Rules.Inclusion",
      "Parlantis.Rules.Inclusion.Hits",
      "Parlantis.Rules.Inclusion.Misses",
      "Parlantis.Rules.Exclusion",
      "Parlantis.Rules.Exclusion.Hits",
      "Parlantis.Rules.Exclusion.Misses",
      "Parlantis.Rules.Action",
      "Parlantis.Rules.Action.Hits",
      "Parlantis.Rules.Action.Misses",
  };
  return kNames;
}

// REPLACE overwrites any earlier value of the same name.
void TaskStatistics::setText(const char* pName, const std::string& sValue) {
  m_rApi.StatUpdate(kStatFacility, pName, ST_UPDATE_REPLACE, VT_TEXT, sValue.c_str());
}

void TaskStatistics::setNow(const char* pName) {
  // The clock's time_t is converted to a TIMEDATE, so a fake clock in tests sets the published
  // times.
  TIMEDATE td = timeDateFromUnix(m_rClock.now());
  m_rApi.StatUpdate(kStatFacility, pName, ST_UPDATE_REPLACE, VT_TIMEDATE, &td);
}

void TaskStatistics::remove(const char* pName) { m_rApi.StatDelete(kStatFacility, pName); }

void TaskStatistics::publishInterval(std::int32_t nSeconds) {
  // 30 is published as "30 seconds".
  setText("Parlantis.Import.Interval", std::to_string(nSeconds) + " seconds");
}

void TaskStatistics::publishDatabase(const std::string& sPath) { setText("Parlantis.Import.Database", sPath); }

// Quit is removed, so a running task does not show a previous run's quit time.
void TaskStatistics::publishStart() {
  setNow("Parlantis.Task.Start");
  setText("Parlantis.Task.Running", "TRUE");
  remove("Parlantis.Task.Quit");
  for (const char* pName : resetStatisticNames()) remove(pName);
}

// Adds to the server's current value instead of replacing it. Since start and reset delete the
// count, three imports after either one read 3.
void TaskStatistics::countImportRun() {
  std::int32_t nOne = 1;
  m_rApi.StatUpdate(kStatFacility, "Parlantis.Import.Runs", ST_UPDATE_ADD, VT_LONG, &nOne);
}

// Task.*, Import.Interval and Import.Database are not in the list, so a reset keeps them.
void TaskStatistics::reset() {
  for (const char* pName : resetStatisticNames()) remove(pName);
  setNow("Parlantis.Stats.Reset");
}

void TaskStatistics::publishPaused() { setText("Parlantis.Task.Paused", "TRUE"); }

void TaskStatistics::withdrawPaused() { remove("Parlantis.Task.Paused"); }

// Interval and database stay published after the task ends.
void TaskStatistics::publishShutdown() {
  setNow("Parlantis.Task.Quit");
  setText("Parlantis.Task.Running", "FALSE");
  remove("Parlantis.Task.Start");
  remove("Parlantis.Task.Paused");
}

}  // namespace nparlantis
