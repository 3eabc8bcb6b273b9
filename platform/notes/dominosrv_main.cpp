// dominosrv: the stand-in Domino server.
//   dominosrv init DIR [--version V] [--server NAME]
//   dominosrv console "COMMAND"
//   dominosrv run
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "notes/NotesApi.h"
#include "notes/NotesAgents.h"
#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"
#include "win/Registry.h"

namespace fs = std::filesystem;
using namespace notes;

namespace {

// Printed in full for help and after every usage error.
constexpr const char* kUsage =
    "Usage: dominosrv init DIR [--version V] [--server NAME]\n"
    "       dominosrv console \"COMMAND\"\n"
    "       dominosrv run\n"
    "\n"
    "The stand-in Domino server.\n"
    "  init DIR       lay out a fresh server in DIR: machine folder DIR/machine (registry with the\n"
    "                 Sametime Path and Version, default version 8.5.2, and the Domino program folder;\n"
    "                 regsvr32 in its system32 folder), Sametime folder DIR/sametime (sametime.ini,\n"
    "                 notes.ini, the Domino objects provider nlsxbe.so), data folder DIR/sametime/data\n"
    "                 (names.nsf, stconfig.nsf, prlconfig.ntf, prlchatlog5.ntf); prints the export\n"
    "                 lines that point at it\n"
    "  console CMD    send one console command to the server of NOTES_INI's data folder, e.g.\n"
    "                 \"tell parlantis pause\", \"show stat Velkora.Parlantis.*\", \"restart task parlantis\",\n"
    "                 \"show tasks\"\n"
    "  run            supervise the tasks of notes.ini ServerTasks until stopped (SIGTERM, Ctrl-C);\n"
    "                 a task T runs the program nT from the notes.ini folder or beside dominosrv,\n"
    "                 with the notes.ini folder as working directory; \"restart task T\" restarts it\n"
    "\n"
    "notes.ini is found through NOTES_INI, else in the working directory.\n";

// Exit code 2 marks a usage error, apart from the 1 that the commands return when their work
// fails.
int usageError(const std::string& sMessage) {
  std::fprintf(stderr, "dominosrv: %s\n\n%s", sMessage.c_str(), kUsage);
  return 2;
}

std::string selfDir() {
  char aBuf[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept free. When the link cannot be
  // read, "." stands in.
  ssize_t n = ::readlink("/proc/self/exe", aBuf, sizeof aBuf - 1);
  if (n <= 0) return ".";
  aBuf[n] = '\0';
  return fs::path(aBuf).parent_path().string();
}

bool writeText(const std::string& sPath, const std::string& sText) {
  // Binary mode writes "\r\n" line ends exactly as given. A file that cannot be opened leaves the
  // stream failed, so the flush result reports false.
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out << sText;
  return static_cast<bool>(out.flush());
}

// --- init ---

struct Doc {
  // vTexts hold single text items and vLists text-list items, each given as an item name and its
  // values.
  std::string sForm;
  std::vector<std::pair<std::string, std::string>> vTexts;
  std::vector<std::pair<std::string, std::vector<std::string>>> vLists;
};

// Only the create and update statuses count; the results of the item setters are not looked at.
// The note is closed even when the update fails.
STATUS addDoc(INotesApi& api, DBHANDLE hDb, const Doc& d) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteCreate(hDb, &h);
  if (s != NOERROR) return s;
  setText(api, h, "Form", d.sForm);
  for (auto& [k, v] : d.vTexts) setText(api, h, k, v);
  for (auto& [k, v] : d.vLists) setTextList(api, h, k, v);
  s = api.NSFNoteUpdate(h, 0);
  api.NSFNoteClose(h);
  return s;
}

// Creates a database and fills it; reports the first failing status.
STATUS makeDb(INotesApi& api, const std::string& sPath, const std::string& sTitle, const std::vector<ViewDesign>& vViews,
              const std::vector<AgentDesign>& vAgents, const std::vector<Doc>& vDocs) {
  STATUS s = api.NSFDbCreate(sPath.c_str(), sTitle.c_str());
  if (s != NOERROR) return s;
  DBHANDLE h = 0;
  if ((s = api.NSFDbOpen(sPath.c_str(), &h)) != NOERROR) return s;
  // Once a step fails, s is no longer NOERROR, so the remaining loops do nothing, and the database
  // is still closed at the end.
  for (const ViewDesign& v : vViews)
    if (s == NOERROR) s = createView(api, h, v, nullptr);
  for (const AgentDesign& a : vAgents)
    if (s == NOERROR) s = createAgent(api, h, a, nullptr);
  for (const Doc& d : vDocs)
    if (s == NOERROR) s = addDoc(api, h, d);
  // Signing covers every note class, after all views, agents and documents are in.
  if (s == NOERROR) s = api.NSFDbSign(h, NOTE_CLASS_ALL);
  api.NSFDbClose(h);
  return s;
}

int cmdInit(const std::vector<std::string>& vArgs) {
  std::string sDir, sVersion = "8.5.2", sServer = "CN=Domino1/O=Velkora";
  // An option given last without its value falls to the '-' branch, so "init DIR --version" fails
  // as unknown option --version.
  for (std::size_t i = 0; i < vArgs.size(); ++i) {
    if (vArgs[i] == "--version" && i + 1 < vArgs.size()) sVersion = vArgs[++i];
    else if (vArgs[i] == "--server" && i + 1 < vArgs.size()) sServer = vArgs[++i];
    else if (!vArgs[i].empty() && vArgs[i][0] == '-') return usageError("unknown option " + vArgs[i]);
    else if (sDir.empty()) sDir = vArgs[i];
    else return usageError("init takes one folder");
  }
  if (sDir.empty()) return usageError("init needs a folder");
  std::error_code ec;
  fs::create_directories(sDir, ec);
  // Trailing slashes are stripped so that the paths built from sDir have no "//". A lone "/" is
  // kept.
  sDir = fs::absolute(sDir, ec).lexically_normal().string();
  while (sDir.size() > 1 && sDir.back() == '/') sDir.pop_back();
  const std::string sMachine = sDir + "/machine", sSametime = sDir + "/sametime", sData = sSametime + "/data";
  const std::string sIni = sSametime + "/notes.ini";
  // An existing notes.ini means the folder already holds a server, and init never lays one out
  // over it.
  if (fs::exists(sIni)) {
    std::fprintf(stderr, "dominosrv: %s already holds a stand-in server (%s exists)\n", sDir.c_str(), sIni.c_str());
    return 1;
  }
  const std::string sSystem = sMachine + "/system32";
  // Each call clears ec on success, so only the last creation decides. sData lies under sDir, so a
  // folder that failed above fails here too.
  fs::create_directories(sSystem, ec);
  fs::create_directories(sData, ec);
  if (ec) {
    std::fprintf(stderr, "dominosrv: cannot create %s: %s\n", sData.c_str(), ec.message().c_str());
    return 1;
  }
  // The && chain stops at the first file that cannot be written.
  bool bOk = writeText(sIni, "[Notes]\r\nDirectory=" + sData + "\r\nServername=" + sServer +
                                 "\r\nServerTasks=Replica,Router,Update,AMgr\r\nNAMES=names.nsf\r\n") &&
             writeText(sSametime + "/sametime.ini",
                       "[Config]\r\nVPS_PORT=1533\r\n[Debug]\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n") &&
             writeText(sSystem + "/regsvr32",
                       "#!/bin/sh\n"
                       "# Stand-in for registering a COM provider: succeeds when the library exists.\n"
                       "[ \"$1\" = /s ] && shift\n"
                       "if [ -z \"$1\" ] || [ ! -e \"$1\" ]; then echo \"regsvr32: cannot find '$1'\" >&2; exit 3; fi\n"
                       "exit 0\n");
  // Sets rwxr-xr-x, so the regsvr32 script can be run.
  fs::permissions(sSystem + "/regsvr32", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec, ec);
  // The Domino objects provider the installer registers.
  std::string sProvider = selfDir() + "/../lib/libdominoobjects.so";
  // The provider library is looked for in lib, one level above the folder of the dominosrv
  // executable.
  fs::copy_file(sProvider, sSametime + "/nlsxbe.so", fs::copy_options::overwrite_existing, ec);
  if (!bOk || ec) {
    std::fprintf(stderr, "dominosrv: cannot write the Sametime folder %s%s%s\n", sSametime.c_str(),
                 ec ? ": " : "", ec ? ec.message().c_str() : "");
    return 1;
  }

  ::setenv("MACHINE_DIR", sMachine.c_str(), 1);
  ::setenv("NOTES_INI", sIni.c_str(), 1);
  // MACHINE_DIR and NOTES_INI were set in this process before the registry and runtime are used.
  // They are the same values that the printed export lines give to the shell.
  win::IRegistry& reg = win::machineRegistry();
  const char* pKey = "SOFTWARE\\Lotus\\Sametime\\Community Server";
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, pKey, "Path", sSametime + "/");
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, pKey, "Version", sVersion);
  // Where the Domino server is installed: its program folder holds notes.ini,
  // which the Domino objects find through this value.
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, kDominoKey, "Path", sSametime + "/");
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, kDominoKey, "DataPath", sData);
  // The write calls' results are not checked. Reading the version back is the one test that the
  // registry under sMachine took the values.
  if (win::Registry::ReadStringValue(reg, win::RegRoot::LocalMachine, pKey, "Version", "") != sVersion) {
    std::fprintf(stderr, "dominosrv: cannot write the registry in %s\n", sMachine.c_str());
    return 1;
  }

  INotesApi& api = notesApi();
  STATUS s = api.NotesInit();
  // Item lists for the rule and disclaimer views of the configuration template.
  const std::vector<std::string> vRuleItems = {"rule.name", "rule.from", "rule.to", "rule.message", "rule.access"};
  const std::vector<std::string> vDisclaimerItems = {"rule.name", "rule.from", "rule.to", "rule.message", "rule.nway"};
  const std::string sOrg = sServer.substr(sServer.rfind('/') + 1);
  // Each database is made only while every earlier one succeeded, so s holds the first failure.
  if (s == NOERROR)
    s = makeDb(api, "names.nsf", "Velkora Directory",
               {{"People|($Users)", {"Person"}, {"LastName", "FirstName"}, {"FullName", "ShortName"}},
                {"Groups|($VIMGroups)", {"Group"}, {"ListName"}, {"ListName", "Members"}}},
               {},
               {{"Person", {{"FirstName", "Ada"}, {"LastName", "Lovelace"}, {"ShortName", "alovelace"}},
                 {{"FullName", {"CN=Ada Lovelace/OU=Sales/O=Velkora", "Ada Lovelace"}}}},
                {"Person", {{"FirstName", "Bob"}, {"LastName", "Byte"}, {"ShortName", "bbyte"}},
                 {{"FullName", {"CN=Bob Byte/OU=Support/O=Velkora", "Bob Byte"}}}},
                {"Person", {{"FirstName", "Carol"}, {"LastName", "Chen"}, {"ShortName", "cchen"}},
                 {{"FullName", {"CN=Carol Chen/O=Velkora", "Carol Chen"}}}},
                {"Person", {{"FirstName", "Dan"}, {"LastName", "Dorn"}, {"ShortName", "ddorn"}},
                 {{"FullName", {"CN=Dan Dorn/O=Partner", "Dan Dorn"}}}},
                {"Group", {{"ListName", "Sales"}}, {{"Members", {"CN=Ada Lovelace/OU=Sales/O=Velkora"}}}},
                {"Group", {{"ListName", "Support"}}, {{"Members", {"CN=Bob Byte/OU=Support/O=Velkora"}}}},
                {"Group", {{"ListName", "Staff"}}, {{"Members", {"Sales", "Support", "CN=Carol Chen/O=Velkora"}}}},
                {"Group", {{"ListName", "Everyone"}}, {{"Members", {"Staff", "*/O=Partner"}}}},
                {"Group", {{"ListName", "LocalDomainServers"}}, {{"Members", {sServer}}}},
                {"Group", {{"ListName", "Auditors"}}, {{"Members", {"Compliance", "CN=Carol Chen/O=Velkora"}}}},
                {"Group", {{"ListName", "Compliance"}}, {{"Members", {"Auditors"}}}}});
  if (s == NOERROR)
    s = makeDb(api, "stconfig.nsf", "Sametime Configuration", {{"All_byForm_Uncategorized", {}, {"Form"}, {"Form"}}},
               {},
               {{"CommunityServices", {{"ChatLoggingFlag", "0"}, {"CaptureServiceType", ""}}, {}},
                {"CommunityClient", {{"Virus_Scan_Schedule", "1"}}, {}}});
  if (s == NOERROR)
    s = makeDb(api, "prlconfig.ntf", "Velkora Parlantis 5 Configuration Template",
               {{"Rules|$vwWall", {"Rule"}, {"rule.name"}, vRuleItems},
                {"Disclaimers|$vwDisclaimer", {"Disclaimer"}, {"rule.name"}, vDisclaimerItems}},
               {}, {});
  if (s == NOERROR)
    s = makeDb(api, "prlchatlog5.ntf", "Velkora Parlantis 5 Chat Logs Template",
               {{"Chats|$vwChats", {"Chat"}, {"-Started"}, {"Started", "Participants", "GUID", "Complete"}},
                {"Chats by Participant|$vwChatsByParticipant", {"Chat"}, {"Participants", "-Started"},
                 {"Participants", "Started", "GUID"}},
                {"Transfers|$vwTransfers", {"FileTransfer"}, {"-Started"},
                 {"Started", "Participants", "FileName", "FileSize", "GUID"}},
                {"Transfers by Participant|$vwTransfersByParticipant", {"FileTransfer"}, {"Participants", "-Started"},
                 {"Participants", "Started", "FileName", "GUID"}},
                {"($Guids)", {"Chat", "FileTransfer"}, {"GUID"}, {"GUID"}}},
               {{"agXMLImporter", AGENT_TRIGGER_SCHEDULED, true, kXmlImportImplementation}}, {});
  if (s != NOERROR) {
    std::fprintf(stderr, "dominosrv: cannot create the databases in %s: %s\n", sData.c_str(),
                 statusText(api, s).c_str());
    return 1;
  }
  // Only the export lines go to stdout, so a shell can evaluate the output directly.
  api.NotesTerm();
  std::printf("export MACHINE_DIR=%s\nexport NOTES_INI=%s\n", sMachine.c_str(), sIni.c_str());
  return 0;
}

// --- console ---

int cmdConsole(const std::vector<std::string>& vArgs) {
  if (vArgs.empty()) return usageError("console needs a command");
  std::string sCommand;
  // Arguments are joined with single spaces, so console "tell x pause" and console tell x pause
  // send the same command.
  for (const std::string& s : vArgs) sCommand += (sCommand.empty() ? "" : " ") + s;
  INotesApi& api = notesApi();
  STATUS s = api.NotesInit();
  if (s != NOERROR) {
    std::fprintf(stderr, "dominosrv: %s\n", statusText(api, s).c_str());
    return 1;
  }
  char aServer[256];
  // The command goes to the server named by Servername in notes.ini.
  api.OSGetEnvironmentString("Servername", aServer, sizeof aServer);
  std::string sReply;
  s = api.NSFRemoteConsole(aServer, sCommand.c_str(), &sReply);
  api.NotesTerm();
  if (s != NOERROR) {
    // A reply text from the server, when there is one, is shown instead of the bare status text.
    std::fprintf(stderr, "dominosrv: %s\n", sReply.empty() ? statusText(api, s).c_str() : sReply.c_str());
    return 1;
  }
  std::fputs(sReply.c_str(), stdout);
  // A newline is added only when the reply lacks one.
  if (!sReply.empty() && sReply.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

// --- run ---

volatile sig_atomic_t g_bStop = 0;
// The handler only sets the flag. The supervising loop sees it within about 100 ms and shuts the
// tasks down.
void onStop(int) { g_bStop = 1; }

// One supervised task, keyed in the map by its lower-case name. pid is 0 while the task is not
// running.
struct Task {
  std::string sName;
  pid_t pid = 0;
  bool bRestart = false;  // start again when it has ended
  // When the task was asked to quit. A pending restart kills the task once 30 s have passed since
  // then.
  std::chrono::steady_clock::time_point tQuitAsked{};
};

// Only ASCII letters are lowered; all other bytes pass unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string taskProgram(const std::string& sTask) {
  // Task "Router" runs the program "nrouter", looked for first in the notes.ini folder and then
  // beside dominosrv. The result is empty when neither copy is executable.
  std::string sExe = "n" + lower(sTask);
  for (const std::string& sDir : {fs::path(notesIniPath()).parent_path().string(), selfDir()}) {
    std::string sPath = sDir + "/" + sExe;
    if (::access(sPath.c_str(), X_OK) == 0) return sPath;
  }
  return {};
}

void startTask(INotesApi& api, Task& t) {
  std::string sProgram = taskProgram(t.sName);
  if (sProgram.empty()) {
    AddInLogMessageText(api, "Server: no program for task %s, not started", 0, t.sName.c_str());
    return;
  }
  // The task gets "=" followed by the notes.ini path as its one argument.
  std::string sIniArg = "=" + notesIniPath();
  std::string sWorkDir = fs::path(notesIniPath()).parent_path().string();
  pid_t nServer = ::getpid();
  // Every value the child needs is computed before fork, so the child only calls prctl, getppid,
  // chdir and exec.
  pid_t pid = ::fork();
  if (pid == 0) {
    // A task runs in the server's program folder (where notes.ini is) and
    // ends with its server, even one that was killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The server can die before prctl runs. The child then has another parent and would never get
    // SIGTERM, so it ends. Exit code 127 also covers a failing chdir or exec.
    if (::getppid() != nServer || ::chdir(sWorkDir.c_str()) != 0) ::_exit(127);
    ::execl(sProgram.c_str(), sProgram.c_str(), sIniArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    AddInLogErrorText(api, "Server: unable to start task %s: %s", 0, t.sName.c_str(), std::strerror(errno));
    return;
  }
  // pid stays 0 on every failure path, so the main loop treats the task as not running.
  t.pid = pid;
  AddInLogMessageText(api, "Server: started task %s (%s, pid %d)", 0, t.sName.c_str(), sProgram.c_str(),
                      static_cast<int>(pid));
}

// Asks a running task to quit through its queue.
void askQuit(INotesApi& api, Task& t) {
  MQHANDLE h = 0;
  // The queue name is "MQ$" plus the lower-case task name, for example "MQ$router".
  if (api.MQOpen(("MQ$" + t.sName).c_str(), 0, &h) == NOERROR) {
    api.MQPutQuitMsg(h);
    api.MQClose(h, 0);
  } else {
    ::kill(t.pid, SIGTERM);  // no queue (yet): the signal ends it as well
  }
  t.tQuitAsked = std::chrono::steady_clock::now();
}

int cmdRun() {
  INotesApi& api = notesApi();
  STATUS s = api.NotesInit();
  if (s != NOERROR) {
    std::fprintf(stderr, "dominosrv: %s\n", statusText(api, s).c_str());
    return 1;
  }
  std::string sLock = dataDirectory() + "/.server.lock";
  // O_CLOEXEC keeps the lock descriptor out of the task programs, so a task that outlives this
  // process does not hold the folder's lock.
  int nLock = ::open(sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The non-blocking flock allows one running server per data folder. The lock is held until the
  // descriptor is closed at the end.
  if (nLock < 0 || ::flock(nLock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "dominosrv: a server is already running for %s\n", dataDirectory().c_str());
    api.NotesTerm();
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  // SIGTERM and SIGINT end the supervising loop instead of the process, so the tasks are still
  // asked to quit.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  takeServerRequests();  // left over from an earlier server

  std::map<std::string, Task> mTasks;  // lower-case name
  char aTasks[1024];
  api.OSGetEnvironmentString("ServerTasks", aTasks, sizeof aTasks);
  AddInLogMessageText(api, "Server: started for %s, ServerTasks=%s", 0, dataDirectory().c_str(), aTasks);
  std::string sTasks = aTasks;
  // ServerTasks is split at commas with spaces trimmed. "Replica, Router,,replica" starts replica
  // and router once each, since empty names and names already seen in any case are skipped. The <=
  // bound lets the part after the last comma be read.
  for (std::size_t nStart = 0; nStart <= sTasks.size();) {
    std::size_t nEnd = sTasks.find(',', nStart);
    if (nEnd == std::string::npos) nEnd = sTasks.size();
    std::string sName = sTasks.substr(nStart, nEnd - nStart);
    while (!sName.empty() && sName.back() == ' ') sName.pop_back();
    while (!sName.empty() && sName[0] == ' ') sName.erase(0, 1);
    if (!sName.empty() && !mTasks.count(lower(sName))) {
      Task& t = mTasks[lower(sName)];
      t.sName = lower(sName);
      startTask(api, t);
    }
    nStart = nEnd + 1;
  }
  while (!g_bStop) {
    // Tasks are reaped and requests taken every 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& [sKey, t] : mTasks) {
      int nStatus = 0;
      // WNOHANG reaps an ended task without blocking. A return of 0 means the task still runs.
      if (t.pid > 0 && ::waitpid(t.pid, &nStatus, WNOHANG) == t.pid) {
        AddInLogMessageText(api, "Server: task %s ended (%s %d)", 0, t.sName.c_str(),
                            WIFEXITED(nStatus) ? "exit code" : "signal",
                            WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : WTERMSIG(nStatus));
        t.pid = 0;
        // A restart starts the task again only after its old process has been reaped.
        if (t.bRestart) {
          t.bRestart = false;
          startTask(api, t);
        }
      } else if (t.pid > 0 && t.bRestart && std::chrono::steady_clock::now() - t.tQuitAsked > std::chrono::seconds(30)) {
        ::kill(t.pid, SIGKILL);  // did not quit when asked
      }
    }
    // A name not yet in the map is added, so "load" can start a task missing from ServerTasks.
    // "restart" of a running task marks it and starts its 30 s limit. Any request for a stopped
    // task starts it. "load" of a running task does nothing.
    for (auto& [sCommand, sTask] : takeServerRequests()) {
      Task& t = mTasks[lower(sTask)];
      t.sName = lower(sTask);
      if (t.pid > 0 && sCommand == "restart") {
        t.bRestart = true;  // the console already asked it to quit
        t.tQuitAsked = std::chrono::steady_clock::now();
      } else if (t.pid == 0) {
        startTask(api, t);
      }
    }
  }
  AddInLogMessageText(api, "Server: shutting down", 0);
  // Every running task is asked to quit before any is waited for, so they all wind down together.
  for (auto& [sKey, t] : mTasks)
    if (t.pid > 0) askQuit(api, t);
  // One 10 s deadline is shared by all tasks. Tasks still running after it are killed and reaped,
  // in map order, which is name order.
  auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& [sKey, t] : mTasks) {
    while (t.pid > 0) {
      if (::waitpid(t.pid, nullptr, WNOHANG) == t.pid) break;
      if (std::chrono::steady_clock::now() > tDeadline) {
        ::kill(t.pid, SIGKILL);
        ::waitpid(t.pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  AddInLogMessageText(api, "Server: stopped", 0);
  api.NotesTerm();
  ::close(nLock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument picks the command, and the remaining arguments go to it.
  std::vector<std::string> vArgs(argv + 1, argv + argc);
  if (vArgs.empty()) return usageError("missing command");
  if (vArgs[0] == "--help" || vArgs[0] == "-h" || vArgs[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string sCommand = vArgs[0];
  vArgs.erase(vArgs.begin());
  if (sCommand == "init") return cmdInit(vArgs);
  if (sCommand == "console") return cmdConsole(vArgs);
  if (sCommand == "run") return vArgs.empty() ? cmdRun() : usageError("run takes no arguments");
  return usageError("unknown command " + sCommand);
}
