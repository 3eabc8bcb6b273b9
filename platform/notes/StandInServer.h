// What the stand-in server's own tools (dominosrv, nsfdb) read of the runtime
// and the data folder it shares between processes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notes {

// The registry key (below HKEY_LOCAL_MACHINE) where the Domino server
// records its installation: Path, its program folder with notes.ini (ending
// with "/"), and DataPath, its data folder.
inline constexpr std::string_view kDominoKey = "SOFTWARE\\Lotus\\Domino";

// The data folder the runtime uses ("" before NotesInit).
std::string dataDirectory();
// The notes.ini path the runtime uses.
std::string notesIniPath();
// The POSIX queue name behind NAME for the current data folder.
std::string posixQueueName(const std::string& sName);

// Statistics as the console lists them: "Facility.Name = value" lines,
// sorted, for names matching PATTERN (case ignored; "*" any run).
std::vector<std::string> listStatistics(const std::string& sPattern);

// Requests the console left for the supervising server ("restart" or
// "load", with the task name), oldest first; taking them removes them.
std::vector<std::pair<std::string, std::string>> takeServerRequests();

// Case-insensitive wildcard match ("*" matches any run).
bool wildcardMatch(const std::string& sName, const std::string& sPattern);

}  // namespace notes
