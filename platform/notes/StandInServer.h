// What the stand-in server's own tools (dominosrv, nsfdb) read of the runtime
// and the data folder it shares between processes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/NotesTypes.h"

namespace notes {

// The registry key (below HKEY_LOCAL_MACHINE) where the Domino server
// records its installation: Path, its program folder with notes.ini (ending
// with "/"), and DataPath, its data folder.
inline constexpr std::string_view kDominoKey = "SOFTWARE\\Lotus\\Domino";

// The data folder the runtime uses ("" before NotesInit).
std::string dataDirectory();
// The notes.ini path the runtime uses.
std::string notesIniPath();
// The folder that holds the messages of the queue NAME in the current data
// folder.
std::string queueFolder(const std::string& sName);

// Statistics whose "Facility.Name" matches PATTERN (case ignored; "*" any
// run), sorted by name: the value as text and its type (VT_LONG, VT_TEXT,
// VT_TIMEDATE, VT_NUMBER).
struct Statistic {
  std::string sName;  // "Facility.Name"
  WORD nType = VT_TEXT;
  std::string sValue;
};
std::vector<Statistic> statistics(const std::string& sPattern);
// "number", "text", "time", "float".
const char* statisticTypeName(WORD nType);
// "Facility.Name = value" lines, sorted, for names matching PATTERN.
std::vector<std::string> listStatistics(const std::string& sPattern);

// Requests the console left for the supervising server ("restart" or
// "load", with the task name), oldest first; taking them removes them.
std::vector<std::pair<std::string, std::string>> takeServerRequests();

// Case-insensitive wildcard match ("*" matches any run).
bool wildcardMatch(const std::string& sName, const std::string& sPattern);

}  // namespace notes
