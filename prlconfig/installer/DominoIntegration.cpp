// The Domino server: the Domino objects provider and session, the Notes
// runtime, notes.ini ServerTasks, console commands and the Sametime chat
// logging service.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "common/Common.h"
#include "common/NTServiceControl.h"
#include "installer/Configuration.h"
#include "installer/ErrorTrap.h"
#include "notes/NotesApi.h"
#include "win/FileSystem.h"
#include "win/Folders.h"
#include "win/ProgramRunner.h"

namespace prlconfig {
namespace {

// The server task as ServerTasks and the console name it.
constexpr std::string_view kTaskName = "parlantis";

// Lowers each byte through unsigned char, since std::tolower on a negative char is undefined;
// strings of different length never match, so "PARLANTIS" equals "parlantis" but "parlantis2" does
// not.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The comma-separated entries of a ServerTasks value, as written.
std::vector<std::string> taskEntries(const std::string& sTasks) {
  std::vector<std::string> v;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nComma = sTasks.find(',', nStart);
    // Each pass takes the text up to the next comma; when none is left, nComma is npos and substr
    // runs to the end, so "a,,b" gives "a", "" and "b", and an empty value gives one empty entry.
    v.push_back(sTasks.substr(nStart, nComma - nStart));
    if (nComma == std::string::npos) break;
    nStart = nComma + 1;
  }
  return v;
}

// The entry is trimmed before the comparison, so " Parlantis " counts as the task while
// "parlantisx" does not.
bool isTaskEntry(std::string_view sEntry) { return equalsNoCase(trimBlanks(sEntry), kTaskName); }

std::string withoutLineBreaks(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

// Runs the command with the platform's time limit and returns true only when the program started,
// exited on its own and returned 0; a program that could not start or was stopped at the limit
// counts as failed, and any exception leaves as a ToolError through trapped.
bool Configuration::RegisterCOMServer(const std::vector<std::string>& vCommand) {
  return trapped("RegisterCOMServer", [&] {
    LogEnter("RegisterCOMServer");
    const win::ProgramRun run = m_platform.pPrograms->runAndWait(vCommand, m_platform.registrationTimeLimit);
    // The reason is worth a line: the administrator has to run the command
    // by hand otherwise.
    if (run.eOutcome == win::ProgramRun::Outcome::NotStarted)
      LogWrite("Unable to start " + (vCommand.empty() ? std::string() : vCommand[0]) + ": " +
               win::systemErrorText(run.nErrno));
    else if (run.eOutcome == win::ProgramRun::Outcome::TimedOut)
      LogWrite("No end within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_platform.registrationTimeLimit).count()) +
               " seconds; stopped");
    const bool bOk = run.eOutcome == win::ProgramRun::Outcome::Exited && run.nExitCode == 0;
    LogWrite(bOk ? "Succeeded" : "Failed");
    LogLeave("RegisterCOMServer");
    return bOk;
  });
}

// Creates the Domino objects session and keeps the server name that SendConsoleCommand addresses;
// session() refuses every Domino call until this has set m_pSession.
void Configuration::InitCOM() {
  trapped("InitCOM", [&] {
    LogEnter("InitCOM");
    m_pSession = m_platform.createSession("Lotus.NotesSession");
    m_pSession->initialize("");
    m_sServerName = m_pSession->getEnvironmentString("Servername", true);
    LogWrite(prlconfig::sprintf("Server name: %s1", m_sServerName));
    LogLeave("InitCOM");
  });
}

void Configuration::InitCAPI() {
  trapped("InitCAPI", [&] {
    LogEnter("InitCAPI");
    // NotesInit is called from the Sametime folder, so the current folder is saved first and
    // restored once the runtime has started.
    m_sSavedDirectory = m_platform.pFolders->currentFolder();
    ChangeDirectory(m_sSametimePath);
    LogWrite(prlconfig::sprintf("Switch from '%s1' to '%s2'", m_sSavedDirectory, m_sSametimePath));
    const notes::STATUS status = m_platform.pNotes->NotesInit();
    const std::string sText = GetNotesErrorText(status);
    // The status is logged as a signed 16-bit number beside its text.
    LogWrite(prlconfig::sprintf("NotesInit(): %s1: %s2", std::to_string(static_cast<std::int16_t>(status)), sText));
    // The raise leaves before m_bNotesReady is set, so Terminate never calls NotesTerm for a
    // runtime that did not start.
    if (status != notes::NOERROR) raise("InitCAPI", "Unable to initialize Lotus Domino: " + sText);
    m_bNotesReady = true;
    ChangeDirectory(m_sSavedDirectory);
    LogWrite(prlconfig::sprintf("Switch back from '%s1' to '%s2'", m_sSametimePath, m_sSavedDirectory));
    LogLeave("InitCAPI");
  });
}

// changeFolder returns 0 on success or a system error number, which becomes a ToolError carrying
// the system's text.
void Configuration::ChangeDirectory(const std::string& sPath) {
  // No drives here: the path is the folder.
  if (int nErr = m_platform.pFolders->changeFolder(sPath))
    throw ToolError(kErrInstaller, "ChangeDirectory", win::systemErrorText(nErr));
}

std::string Configuration::GetNotesErrorText(notes::STATUS status) {
  // The buffer is zero-filled with one byte beyond the 255 the call may fill; removing every NUL
  // then drops the unused tail before the text is trimmed.
  char aBuffer[256] = {};
  // Only the bits under ERR_MASK select the message text.
  m_platform.pNotes->OSLoadString(nullptr, static_cast<notes::STATUS>(status & notes::ERR_MASK), aBuffer, 255);
  std::string sText(aBuffer, sizeof aBuffer);
  sText.erase(std::remove(sText.begin(), sText.end(), '\0'), sText.end());
  return trimBlanks(sText);
}

void Configuration::Terminate() {
  trapped("Terminate", [&] {
    LogEnter("Terminate");
    // NotesTerm runs only after a successful InitCAPI, and the flag is cleared so a second
    // Terminate does nothing.
    if (m_bNotesReady) {
      m_platform.pNotes->NotesTerm();
      m_bNotesReady = false;
      LogWrite("NotesTerm()");
    }
    LogLeave("Terminate");
  });
}

void Configuration::UpdateNotesIni(ConfigAction eAction) {
  trapped("UpdateNotesIni", [&] {
    LogEnter("UpdateNotesIni");
    // The value is read through the Domino session, so InitCOM must have run.
    const std::string sTasks = session().getEnvironmentString("ServerTasks", true);
    LogWrite("Current servertasks=" + sTasks);
    // Entries are compared whole (blanks around them ignored, any case): a
    // task whose name merely contains "parlantis" is another task, and the
    // first entry counts like any other.
    std::vector<std::string> vEntries = taskEntries(sTasks);
    const bool bPresent = std::any_of(vEntries.begin(), vEntries.end(), isTaskEntry);
    std::string sNew;
    bool bChange = false;
    // Configure appends only when the task is missing and keeps the existing text as written:
    // "Replica,Router" becomes "Replica,Router,parlantis" and "Replica," becomes
    // "Replica,parlantis".
    if (eAction == Configure && !bPresent) {
      sNew = sTasks;
      if (sNew.empty() || sNew.back() != ',') sNew += ',';
      sNew += kTaskName;
      bChange = true;
    } else if (eAction == Reset && bPresent) {
      // Reset drops every matching entry and joins the rest with single commas, each kept as
      // written: " Router , Parlantis ,HTTP" becomes " Router ,HTTP".
      vEntries.erase(std::remove_if(vEntries.begin(), vEntries.end(), isTaskEntry), vEntries.end());
      for (std::size_t i = 0; i < vEntries.size(); ++i) sNew += (i ? "," : "") + vEntries[i];
      bChange = true;
    }
    // Nothing is written when the value already suits the action, as with Configure and the task
    // present or Reset and the task absent.
    if (bChange) {
      session().setEnvironmentVar("ServerTasks", sNew, true);
      LogWrite("Updated servertasks=" + sNew);
    }
    LogLeave("UpdateNotesIni");
  });
}

void Configuration::SendConsoleCommand(const std::string& sCommand) {
  trapped("SendConsoleCommand", [&] {
    LogEnter("SendConsoleCommand");
    LogWrite(prlconfig::sprintf("Server: %s1", m_sServerName));
    LogWrite(prlconfig::sprintf("Command: %s1", sCommand));
    // The server acts on the command on its own; its errors do not stop the
    // run, but the reply tells the administrator what happened.
    std::string sReply;
    try {
      sReply = session().sendConsoleCommand(m_sServerName, sCommand);
    } catch (const std::exception& e) {
      sReply = e.what();
    }
    // Either the server's reply or the exception's text is logged, and only when something remains
    // once the trailing line breaks are gone.
    sReply = withoutLineBreaks(sReply);
    if (!sReply.empty()) LogWrite("Reply: " + sReply);
    LogLeave("SendConsoleCommand");
  });
}

// Returns 0 when the service is not installed, otherwise the number the query gives; the table
// only turns that number into log text, and a number past its end is logged as an empty state.
std::uint32_t Configuration::ServiceGetState(const std::string& sName) {
  return trapped("ServiceGetState", [&] {
    LogEnter("ServiceGetState");
    LogWrite("Service: " + sName);
    std::uint32_t nState = 0;
    std::string sText = "not running";
    if (CheckNTServiceInstalled(*m_platform.pServices, sName) == 0) {
      static constexpr const char* kStates[] = {"",        "stopped",            "start (pending)",
                                                "stop (pending)", "running",     "continue (pending)",
                                                "pause (pending)", "paused"};
      nState = QueryNTServiceState(*m_platform.pServices, sName);
      sText = nState < std::size(kStates) ? kStates[nState] : "";
    }
    LogWrite("State: " + sText);
    LogLeave("ServiceGetState");
    return nState;
  });
}

void Configuration::ServiceStop(const std::string& sName) {
  trapped("ServiceStop", [&] {
    LogEnter("ServiceStop");
    const std::uint32_t nState = ServiceGetState(sName);
    // States 0 and 1 (not installed, or "stopped" in the table) need no stop; every other state,
    // pending ones included, leads to a stop request whose result text is logged without its
    // trailing line breaks.
    if (nState != 0 && nState != 1) {
      LogWrite(prlconfig::sprintf("Stopping the %s1 service...", sName));
      const std::uint32_t nResult = StopNTService(*m_platform.pServices, sName);
      LogWrite(prlconfig::sprintf("Stopping the %s1 service...%s2", sName, withoutLineBreaks(GetSystemErrorText(nResult))));
    }
    LogLeave("ServiceStop");
  });
}

}  // namespace prlconfig
