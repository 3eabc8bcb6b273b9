// Agent implementations: what runs when a database's agent is run, looked
// up by the implementation name its design note carries.
#pragma once

#include <functional>
#include <string>

#include "notes/NotesApi.h"

namespace notes {

// Agent implementations, registered by name (process-wide).
struct AgentRunInfo {
  INotesApi* pApi;
  DBHANDLE hDb;
  NOTEID agentNoteId;
  std::string sAgentName;
};
using AgentImplementation = std::function<STATUS(const AgentRunInfo&)>;
void registerAgentImplementation(const std::string& sName, AgentImplementation impl);
// Every run of an agent whose implementation is known appends
// "<time> <agent> <database>" to agentruns.log in the data folder first.
// Built in: "prl.recordrun" does nothing more and returns 0.
constexpr const char* kRecordRunImplementation = "prl.recordrun";
// The log database's import of transcripts, registered by the server task.
constexpr const char* kXmlImportImplementation = "prl.xmlimport";

}  // namespace notes
