// The log database's import agent: registers the import as the
// implementation "prl.xmlimport", which the agent "agXMLImporter" of the
// log database's design names, so that the server task's agent run imports
// in the task's own process.
#pragma once

namespace logarchive {

// Registers the implementation (once per process; later calls do nothing).
// A run reads the import settings from the settings key, imports with the
// machine's file system, clock and key container, stops taking new files
// at four fifths of notes.ini AgentRunTimeLimit, and publishes the import
// statistics.
void registerImportAgent();

}  // namespace logarchive
