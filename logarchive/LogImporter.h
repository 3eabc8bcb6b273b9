// The import of the log folder into the log database: what the log
// database's agent "agXMLImporter" does when the server task runs it.
//
// A run takes every finished file of the log folder (chat parts, their
// plain-text twins, images, file-transfer logs with the copies they name),
// gathers the parts of one chat into one document by GUID, in part order,
// whichever run each part arrives in, and removes a source file only once
// the document that holds it is committed. The document records each source
// file with its SHA-256 digest, which is also how a run that finds a file
// again (the removal after a commit was lost) knows it holds it already:
// an interrupted run repeated imports nothing twice and loses nothing. A
// file that cannot be read goes to the quarantine folder beside the log
// folder with a note of why; nothing that was not imported is deleted.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ImportSettings.h"
#include "notes/NotesApi.h"
#include "win/Clock.h"
#include "win/CryptoProvider.h"
#include "win/FileSystem.h"
#include "win/ProgramRunner.h"

namespace logarchive {

// What one run found and did.
struct ImportStatistics {
  struct Queue {
    int nFound = 0;     // finished files of the kind in the folder when the run began
    int nImported = 0;  // of them, committed into the database by this run
  };
  Queue singles, starts, parts, finals, transfers;
  int nErrors = 0;            // files that could not be imported (quarantined or left for another run)
  int nSkipped = 0;           // files left for a later run unread (the run's time was up)
  int nQuarantined = 0;
  int nRecovered = 0;         // unfinished files imported as recovered
  int nAlreadyImported = 0;   // files found again after their commit; only removed
  int nPendingDeletions = 0;  // committed files whose removal failed; the next run removes them
  int nDocuments = 0;         // documents created or changed
  bool bFullTextUpdated = false;
  bool bFullTextFailed = false;
};

// Test hooks around each document's commit (the main source file's name).
struct ImportHooks {
  std::function<void(const std::string&)> beforeCommit;
  std::function<void(const std::string&)> afterCommit;
};

struct ImportEnvironment {
  notes::INotesApi* pApi;
  notes::DBHANDLE hDb;
  win::IFileSystem* pFiles;
  win::IClock* pClock;
  win::ICryptoProvider* pCrypto;
  win::IProgramRunner* pRunner;
};

// The log lines of the import start with this (after "Parlantis:").
inline constexpr const char* kLogPrefix = "Parlantis:";

// The folder beside the log folder that receives files that cannot be read:
// "/srv/logs/" -> "/srv/logs-quarantine/".
std::string quarantineFolderOf(const std::string& sLogFolder);

class LogImporter {
 public:
  LogImporter(const ImportEnvironment& env, const ImportSettings& settings);

  // One run. Stops taking new files once tDeadline has passed (they count
  // as skipped). NOERROR when everything found was imported, ERR_AGENT_NO_WORK
  // when there was nothing to do, ERR_AGENT_FAILED when a file could not be
  // imported (the others were).
  notes::STATUS run(std::chrono::steady_clock::time_point tDeadline = std::chrono::steady_clock::time_point::max());

  const ImportStatistics& statistics() const { return m_stats; }
  // The error lines of the run, as logged.
  const std::vector<std::string>& errors() const { return m_vErrors; }

  ImportHooks hooks;

 private:
  struct PartFile;
  struct ChatFiles;
  struct Document;

  void logError(const std::string& sText);
  void logAt(DebugLevel eLevel, const std::string& sText);
  bool readSource(const std::string& sPath, std::string* pData);
  // readSource, logging a file that cannot be read as an error (it stays).
  bool readOrLeave(const std::string& sPath, std::string* pData);
  // Attaches the file at sPath to DOC as sName, records it with its digest
  // and marks it for removal after the commit.
  notes::STATUS attachSource(Document& doc, const std::string& sName, const std::string& sPath);
  void quarantine(const std::string& sPath, const std::string& sWhy);
  bool removeSource(const std::string& sPath);
  bool loadGuids();
  bool openDocument(const std::string& sGuid, bool bCreate, const char* pForm, Document* pDoc);
  void closeDocument(Document& doc);
  bool commit(Document& doc, const std::string& sMainName);
  bool decryptIfNeeded(const std::string& sData, std::string* pClear, std::string* pWhy, bool* pRetry);

  void importChat(const std::string& sGuid, ChatFiles& files);
  bool importPart(const std::string& sGuid, const PartFile& part, ChatFiles& files, bool bRecovered);
  void importTransfer(const std::string& sGuid, const std::string& sName);
  void importLooseText(const std::string& sGuid, const std::string& sName, bool bRecovered);
  void updateFullTextIndex();
  void mailErrors();

  ImportEnvironment m_env;
  ImportSettings m_settings;
  ImportStatistics m_stats;
  std::vector<std::string> m_vErrors;
  std::map<std::string, notes::NOTEID> m_mGuids;
  bool m_bGuidsLoaded = false;
  std::chrono::steady_clock::time_point m_tDeadline;
};

// Publishes the statistics of a run under "Velkora": the queue counts of
// each kind ("Parlantis.Import.Queue.<Kind>.Last", ".Total", ".Peak",
// ".PeakTime"), "Parlantis.Import.Logs.Errors", "...Logs.Skipped",
// "...FTUpdates", "...FTUpdates.Errors" (added up since the task's start or
// reset) and "Parlantis.Import.Deletions.Pending" (this run's count).
void publishStatistics(notes::INotesApi& api, const ImportStatistics& stats, std::time_t tNow);

}  // namespace logarchive
