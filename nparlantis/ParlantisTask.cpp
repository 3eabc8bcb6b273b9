/*
 * Runs the import server task on a single thread. start() obtains a status line, the task's
 * message queue, the log database, its import agent and a run context; any failure logs and ends
 * the start. loopOnce() then serves console messages, runs the agent whenever the interval timer
 * fires and waits on the queue between passes. shutdown() releases what start() obtained.
 * handleMessage dispatches each message to a command method, which changes the shared interval or
 * paused state and mirrors the change to the status line and to TaskStatistics.
 */
#include "ParlantisTask.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "BuildInfo.h"
#include "ConsoleCommand.h"
#include "notes/NotesHelpers.h"

namespace nparlantis {

using namespace notes;

namespace {

// The first "%s" of every console and log line.
constexpr const char* kPrefix = "Parlantis:";
// Used both as the status line and as a log line, so the two always read the same.
constexpr const char* kPausedText = "Paused. Use 'tell parlantis resume' to resume imports";
// A failing queue read is tried again this often, this far apart, before
// the round gives up and the loop goes on.
constexpr int kReadAttempts = 10;
// With 10 attempts 100 ms apart, a read that keeps failing pauses nine times, about 0.9 s, because
// the tenth failure gives up without a pause.
constexpr auto kReadRetryPause = std::chrono::milliseconds(100);

}  // namespace

// Built once on the first call; showHelp logs each entry as its own line.
const std::vector<const char*>& helpLines() {
  static const std::vector<const char*> kLines = {
      "Purpose:     Imports Parlantis chat logs on a configurable interval",
      "Usage:       Tell PARLANTIS [options]...",
      "[options]:",
      "version      Show the product version",
      "interval     Show the current log import interval",
      "interval n   Set the log import interval to 'n' seconds",
      "pause        Temporarily pause importer",
      "resume       Resume previously paused imports",
      "import       Perform a one time manual import (useful when in 'pause' mode)",
      "reset        Reset Velkora Parlantis runtime statistics",
  };
  return kLines;
}

// The statistics share the same API and clock references.
ParlantisTask::ParlantisTask(INotesApi& api, win::IClock& clock) : m_rApi(api), m_rClock(clock), m_stats(api, clock) {}

// shutdown runs even after a failed start, releasing whatever start obtained, and the result is
// NOERROR either way.
STATUS ParlantisTask::run() {
  if (start())
    while (loopOnce()) {
    }
  shutdown();
  return NOERROR;
}

// --- status line ---

void ParlantisTask::showStatus(const std::string& sText) { m_rApi.AddInSetStatusText(sText.c_str()); }

// 64 bytes hold this text for any 32-bit value; 60 gives "Idle, importing every 60 seconds".
std::string ParlantisTask::idleText() const {
  char aText[64];
  std::snprintf(aText, sizeof aText, "Idle, importing every %u seconds", static_cast<unsigned>(m_nInterval));
  return aText;
}

// The status line tells the truth about the state: a paused task never
// claims to be importing.
void ParlantisTask::showState() { showStatus(m_bPaused ? kPausedText : idleText()); }

// --- start and shutdown ---

void ParlantisTask::readInterval() {
  // Zero or a negative value selects the default, so "-5" gives 60. A value above the 32-bit
  // maximum is capped, so the cast cannot wrap.
  long nValue = m_rApi.OSGetEnvironmentLong(kIntervalVariable);
  if (nValue <= 0)
    m_nInterval = kDefaultInterval;
  else
    m_nInterval = static_cast<std::int32_t>(std::min<long>(nValue, std::numeric_limits<std::int32_t>::max()));
}

bool ParlantisTask::start() {
  // The default status line is swapped for the task's own named one. From then on, showStatus
  // writes to that line.
  HMODULE hModule = nullptr;
  DHANDLE hDefaultLine = NULLHANDLE;
  m_rApi.AddInQueryDefaults(&hModule, &hDefaultLine);
  m_rApi.AddInDeleteStatusLine(hDefaultLine);
  m_rApi.AddInSetDefaults(hModule, m_rApi.AddInCreateStatusLine(kStatusLineName));
  showStatus("Initializing");

  // Creating the queue decides whether this is the only instance. If another instance created it,
  // MQCreate returns ERR_DUPLICATE_MQ and MQOpen is skipped, so m_bQueueOpen stays false and
  // shutdown leaves the other instance's queue alone.
  STATUS s = m_rApi.MQCreate(kQueueName, 0, 0);
  if (s == NOERROR) {
    s = m_rApi.MQOpen(kQueueName, 0, &m_hQueue);
    m_bQueueOpen = s == NOERROR;
  }
  if (s == ERR_DUPLICATE_MQ) {
    AddInLogErrorText(m_rApi, "%s Another instance is already running, exiting", NOERROR, kPrefix);
    return false;
  }
  // Any other failure of the create or the open ends the start.
  if (s != NOERROR) {
    AddInLogErrorText(m_rApi, "%s Unable to load", s, kPrefix);
    return false;
  }

  // The interval and the database are published before the database is opened, so a failed start
  // still leaves both statistics behind.
  readInterval();
  AddInLogMessageText(m_rApi, "%s Import interval is %u seconds", NOERROR, kPrefix,
                      static_cast<unsigned>(m_nInterval));
  m_stats.publishInterval(m_nInterval);

  // The buffer is zeroed, so an empty result leaves aPath[0] at 0, which selects kDefaultDatabase.
  char aPath[256] = {};
  m_rApi.OSGetEnvironmentString(kDatabaseVariable, aPath, sizeof aPath);
  m_sDatabase = aPath[0] ? aPath : kDefaultDatabase;
  AddInLogMessageText(m_rApi, "%s Using database '%s'", NOERROR, kPrefix, m_sDatabase.c_str());
  m_stats.publishDatabase(m_sDatabase);

  // Each handle is reset to 0 on failure, because shutdown releases only the handles that are
  // nonzero.
  if ((s = m_rApi.NSFDbOpen(m_sDatabase.c_str(), &m_hDb)) != NOERROR) {
    m_hDb = 0;
    AddInLogErrorText(m_rApi, "%s Unable to open database '%s'", s, kPrefix, m_sDatabase.c_str());
    return false;
  }
  NOTEID agentId = 0;
  // The agent is looked up by name among the design notes. If it is missing, m_hDb stays open and
  // shutdown closes it.
  if ((s = m_rApi.NIFFindDesignNoteExt(m_hDb, kImportAgent, NOTE_CLASS_FILTER, "", &agentId)) != NOERROR) {
    AddInLogErrorText(m_rApi, "%s Unable to find agent '%s'", s, kPrefix, kImportAgent);
    return false;
  }
  if ((s = m_rApi.AgentOpen(m_hDb, agentId, &m_hAgent)) != NOERROR) {
    m_hAgent = 0;
    AddInLogErrorText(m_rApi, "%s Unable to open agent '%s'", s, kPrefix, kImportAgent);
    return false;
  }
  if ((s = m_rApi.AgentCreateRunContext(m_hAgent, nullptr, 0, &m_hAgentContext)) != NOERROR) {
    m_hAgentContext = 0;
    AddInLogErrorText(m_rApi, "%s Unable to create agent run context", s, kPrefix);
    return false;
  }

  // Logged only after every step has succeeded, so this line marks a usable task.
  AddInLogMessageText(m_rApi, "%s Version %s started", NOERROR, kPrefix, kProductVersion);
  showStatus(idleText());
  // publishStart comes only after success, so a failed start never sets the start time.
  m_stats.publishStart();
  // Both checks start counting now.
  m_rApi.AddInSecondsHaveElapsed(1, &m_consoleTimer);
  m_rApi.AddInSecondsHaveElapsed(static_cast<DWORD>(m_nInterval), &m_importTimer);
  return true;
}

// Releases in the reverse order of start, and each release is guarded, so after a partial start
// only what was obtained is freed. Zeroing makes a second call release nothing. publishShutdown
// runs even after a failed start.
void ParlantisTask::shutdown() {
  showStatus("Terminating");
  if (m_hAgentContext) m_rApi.AgentDestroyRunContext(m_hAgentContext);
  if (m_hAgent) m_rApi.AgentClose(m_hAgent);
  if (m_hDb) m_rApi.NSFDbClose(m_hDb);
  if (m_bQueueOpen) m_rApi.MQClose(m_hQueue, 0);
  m_hAgentContext = 0;
  m_hAgent = 0;
  m_hDb = 0;
  m_bQueueOpen = false;
  m_stats.publishShutdown();
  AddInLogMessageText(m_rApi, "%s Shutdown", NOERROR, kPrefix);
}

// --- main loop ---

bool ParlantisTask::loopOnce() {
  // A termination request from the server ends the loop before any serving or importing.
  if (m_rApi.AddInShouldTerminate()) return false;
  // A command is served as soon as it arrives, and the queue is looked at
  // at least once a second in any case.
  if (m_bMessageWaiting || m_rApi.AddInSecondsHaveElapsed(1, &m_consoleTimer)) {
    // Cleared before serving; only the next MQWait can set it again.
    m_bMessageWaiting = false;
    // False means a quit is pending, so run() goes on to shutdown.
    if (!serveConsole()) return false;
  }
  // While paused the import timer is not consulted at all. A new m_nInterval takes effect at the
  // next check.
  if (!m_bPaused && m_rApi.AddInSecondsHaveElapsed(static_cast<DWORD>(m_nInterval), &m_importTimer)) {
    // A failed import is logged and the loop goes on.
    STATUS s = importRun();
    if (s != NOERROR) AddInLogErrorText(m_rApi, "%s Importer error: ", s, kPrefix);
  }
  // NOERROR means a message is waiting, so the next pass serves it without waiting for the
  // one-second check. ERR_MQ_TIMEOUT means kWaitMs passed with nothing. Any other status gets the
  // extra sleep.
  STATUS s = m_rApi.MQWait(m_hQueue, kWaitMs);
  m_bMessageWaiting = s == NOERROR;
  if (s != NOERROR && s != ERR_MQ_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));  // no spin
  return true;
}

// The thread is blocked in AgentRun while this text shows; showState then restores the idle or
// paused text.
STATUS ParlantisTask::importRun() {
  showStatus("Importing logs");
  STATUS s = m_rApi.AgentRun(m_hAgent, m_hAgentContext, NULLHANDLE, 0);
  // A run that finds no work counts as success, so it logs no importer error.
  if (s == ERR_AGENT_NO_WORK) s = NOERROR;
  // Every run is counted, whatever its status.
  m_stats.countImportRun();
  showState();
  return s;
}

bool ParlantisTask::serveConsole() {
  // Checked before reading, so a pending quit ends the task without serving the rest of the queue.
  if (m_rApi.MQIsQuitPending(m_hQueue)) return false;
  int nFailures = 0;
  for (;;) {
    char aMessage[MQ_MAX_MSGSIZE];
    WORD nLen = 0;
    // The buffer holds the largest message; only nLen bytes of it are used.
    STATUS s = m_rApi.MQGet(m_hQueue, aMessage, sizeof aMessage, 0, 0, &nLen);
    // An empty queue is the normal end of the drain.
    if (s == ERR_MQ_EMPTY) break;
    if (s != NOERROR) {
      if (++nFailures < kReadAttempts) {
        std::this_thread::sleep_for(kReadRetryPause);
        continue;
      }
      // Leave the rest to the next round, so imports go on; say so once.
      if (!m_bQueueFailing) AddInLogErrorText(m_rApi, "%s Unable to read console commands: ", s, kPrefix);
      m_bQueueFailing = true;
      return true;
    }
    // Success resets the counter, so each message gets its own ten attempts. It also clears the
    // flag, so a later failing streak is logged again.
    nFailures = 0;
    m_bQueueFailing = false;
    // Copies exactly nLen bytes; an embedded NUL ends the words at splitWords.
    handleMessage(std::string(aMessage, nLen));
    // Checked after each message, so a quit among queued messages stops the messages behind it.
    if (m_rApi.MQIsQuitPending(m_hQueue)) return false;
  }
  m_bQueueFailing = false;
  return true;
}

// --- commands ---

void ParlantisTask::handleMessage(const std::string& sMessage) {
  // A message that is empty or made only of blanks yields no words.
  std::vector<std::string> vWords = splitWords(sMessage);
  if (vWords.empty()) {  // nothing to carry out: say what can be
    showHelp();
    return;
  }
  // Only the copy is lowered; the unknown-command line logs the word as typed.
  const std::string sCommand = lowerWord(vWords[0]);
  if (sCommand == "reset") {
    m_stats.reset();
    AddInLogMessageText(m_rApi, "%s Velkora.Parlantis.* runtime statistics have been reset", NOERROR, kPrefix);
  } else if (sCommand == "version") {
    AddInLogMessageText(m_rApi, "%s Version %s, Build %s", NOERROR, kPrefix, kProductVersion, buildStamp());
  } else if (sCommand == "import") {
    commandImport();
  } else if (sCommand == "pause") {
    commandPause();
  } else if (sCommand == "resume") {
    commandResume();
  } else if (sCommand == "interval") {
    // Gets all the words; any word after the second is ignored.
    commandInterval(vWords);
  } else if (sCommand == "/?" || sCommand == "-?" || sCommand == "help") {
    showHelp();
  } else {
    AddInLogMessageText(m_rApi, "%s Console command '%s' is unknown", NOERROR, kPrefix, vWords[0].c_str());
    showHelp();
  }
}

// A manual import also runs while paused, and it leaves the import timer alone.
void ParlantisTask::commandImport() {
  STATUS s = importRun();
  if (s != NOERROR) AddInLogErrorText(m_rApi, "%s Importer error: ", s, kPrefix);
}

void ParlantisTask::commandPause() {
  // A second pause is logged as an error and changes neither state nor statistics.
  if (m_bPaused) {
    AddInLogErrorText(m_rApi, "%s Already paused", NOERROR, kPrefix);
    return;
  }
  // The flag, the status line and the statistic change together, so all three agree.
  m_bPaused = true;
  showStatus(kPausedText);
  m_stats.publishPaused();
  AddInLogMessageText(m_rApi, "%s %s", NOERROR, kPrefix, kPausedText);
}

void ParlantisTask::commandResume() {
  // A resume while running is refused in the same way.
  if (!m_bPaused) {
    AddInLogErrorText(m_rApi, "%s Nothing to resume, already running", NOERROR, kPrefix);
    return;
  }
  m_bPaused = false;
  showStatus(idleText());
  m_stats.withdrawPaused();
  AddInLogMessageText(m_rApi, "%s Resuming imports every %u seconds", NOERROR, kPrefix,
                      static_cast<unsigned>(m_nInterval));
}

void ParlantisTask::commandInterval(const std::vector<std::string>& vWords) {
  // A bare "interval" only reports the current value.
  if (vWords.size() < 2) {
    AddInLogMessageText(m_rApi, "%s Import interval is currently set to %u seconds", NOERROR, kPrefix,
                        static_cast<unsigned>(m_nInterval));
    return;
  }
  // "30x" reads as 30 and is accepted. "0", "abc" (read as 0) and "-5" are refused by the check
  // below.
  std::int32_t nValue = parseInterval(vWords[1]);
  if (nValue < 1) {
    AddInLogMessageText(m_rApi, "%s Invalid parameter '%s', import interval not changed", NOERROR, kPrefix,
                        vWords[1].c_str());
    return;
  }
  m_nInterval = nValue;  // the next interval check uses it
  // Written to notes.ini, so the next start's readInterval reads the new value.
  m_rApi.OSSetEnvironmentInt(kIntervalVariable, m_nInterval);
  AddInLogMessageText(m_rApi, "%s Import interval changed to %u seconds", NOERROR, kPrefix,
                      static_cast<unsigned>(m_nInterval));
  m_stats.publishInterval(m_nInterval);
  // showState rather than idleText, so a change made while paused keeps the paused text.
  showState();
}

void ParlantisTask::showHelp() {
  // Each help line is logged without the prefix.
  for (const char* pLine : helpLines()) AddInLogMessageText(m_rApi, "%s\n", NOERROR, pLine);
}

}  // namespace nparlantis
