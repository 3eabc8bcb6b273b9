/*
 * Plays a text scenario against a chat logging plug-in and an optional file-transfer plug-in,
 * echoing each call and its result to m_pOut. play splits each line into words, and runLine finds
 * the command in the static table and checks its word count. The handler then builds the plug-in's
 * arguments and prints the outcome through printResult and deliver, which also keep the
 * failed-call count. The chat logging plug-in is initialised lazily by the first command that
 * needs it, and once terminate has run no further line is accepted. play closes both plug-ins at
 * the end, and the destructor removes the upload folder used for transfers.
 */
#include "ScenarioPlayer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ScriptedClock.h"

namespace sametime {
namespace {

// Names a plug-in status indicator for the printed status lines; any other value prints as
// unknown.
const char* statusName(std::int32_t nStatus) {
  switch (nStatus) {
    case PLUGIN_STATUS_RUNNING: return "running";
    case PLUGIN_STATUS_ERROR: return "error";
    case PLUGIN_STATUS_FATAL: return "fatal";
    default: return "unknown";
  }
}

// Base 0 lets the prefix choose the base: "0x1F" is 31, "017" is octal 15, "17" is decimal. The
// whole string must be consumed, so "12abc" fails, and errno catches out-of-range values.
bool parseNumber(const std::string& s, long long& n) {
  if (s.empty()) return false;
  char* pEnd = nullptr;
  errno = 0;
  n = std::strtoll(s.c_str(), &pEnd, 0);
  return errno == 0 && *pEnd == '\0';
}

// "user", "section", "activity", "session" or a number.
bool parseEntityType(const std::string& s, std::int32_t& nType) {
  static const char* const kNames[] = {"user", "section", "activity", "session"};
  // Names match case-insensitively and map by position, so "Session" gives 4; anything else must
  // be a number, which is cast to 32 bits.
  for (int i = 0; i < 4; ++i) {
    if (::strcasecmp(s.c_str(), kNames[i]) == 0) {
      nType = i + 1;
      return true;
    }
  }
  long long n = 0;
  if (!parseNumber(s, n)) return false;
  nType = static_cast<std::int32_t>(n);
  return true;
}

ChatEntity makeEntity(const std::string& sId, std::int32_t nType) {
  ChatEntity e{};
  // Ids longer than the id buffer are cut to fit and stay NUL-terminated.
  std::snprintf(e.id, sizeof e.id, "%s", sId.c_str());
  e.type = nType;
  return e;
}

bool parseHex(const std::string& s, std::vector<unsigned char>& v) {
  std::string sDigits;
  // Spaces and colons are only separators, so "0a:ff" and "0A FF" both give the bytes 0x0A, 0xFF;
  // an odd digit count fails.
  for (char c : s)
    if (c != ' ' && c != ':') sDigits += c;
  if (sDigits.size() % 2) return false;
  for (std::size_t i = 0; i < sDigits.size(); i += 2) {
    char* pEnd = nullptr;
    const std::string sByte = sDigits.substr(i, 2);
    const long n = std::strtol(sByte.c_str(), &pEnd, 16);
    // A pair that is not entirely hex, such as "zz", fails; bytes pushed before it stay in v, so
    // the caller drops v on false.
    if (*pEnd) return false;
    v.push_back(static_cast<unsigned char>(n));
  }
  return true;
}

std::string quoted(const std::string& s) {
  // Escapes a quote or backslash with a backslash and a newline as \n, so a"b prints as "a\"b";
  // other characters, tabs included, pass through.
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    if (c == '\n') {
      r += "\\n";
      continue;
    }
    r += c;
  }
  return r + "\"";
}

}  // namespace

// Unknown codes print as "?" rather than failing.
const char* scanResultName(std::int32_t nResult) {
  switch (nResult) {
    case ST_DDA_FT_SCAN_COPIED: return "copied";
    case ST_DDA_FT_SCAN_FAILED: return "copy failed";
    case ST_DDA_FT_SCAN_DISABLED: return "disabled";
    default: return "?";
  }
}

const char* resultName(std::int32_t nResult) {
  switch (nResult) {
    case ST_DDA_API_OK: return "ST_DDA_API_OK";
    case ST_DDA_API_UNSUPPORTED_VERSION: return "ST_DDA_API_UNSUPPORTED_VERSION";
    case ST_DDA_API_INIT_FAILED: return "ST_DDA_API_INIT_FAILED";
    case ST_DDA_API_SESSION_EXISTS: return "ST_DDA_API_SESSION_EXISTS";
    case ST_DDA_API_SESSION_NOT_FOUND: return "ST_DDA_API_SESSION_NOT_FOUND";
    case ST_DDA_API_LOG_FILE_ERROR: return "ST_DDA_API_LOG_FILE_ERROR";
    case ST_DDA_API_CHAT_DENIED: return "ST_DDA_API_CHAT_DENIED";
    case ST_DDA_API_SRV_MSGS: return "ST_DDA_API_SRV_MSGS";
    default: return "?";
  }
}

// Words are separated by space, tab or carriage return; a '#' that starts a word begins a comment
// running to the end of the line, but one inside a word stays part of it.
bool splitScenarioLine(const std::string& sLine, std::vector<std::string>& vWords) {
  vWords.clear();
  std::size_t i = 0;
  while (i < sLine.size()) {
    const char c = sLine[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string sWord;
    // Inside quotes, \n and \t become newline and tab and any other escaped character stands for
    // itself, so "say \"hi\"" is say "hi". Text right after the closing quote starts a new word,
    // and "" gives an empty word.
    if (c == '"') {
      ++i;
      bool bClosed = false;
      while (i < sLine.size()) {
        char d = sLine[i++];
        if (d == '"') {
          bClosed = true;
          break;
        }
        if (d == '\\' && i < sLine.size()) {
          const char e = sLine[i++];
          d = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        sWord += d;
      }
      // An unclosed quote, including a line ending in a lone backslash inside quotes, rejects the
      // whole line.
      if (!bClosed) return false;
    } else {
      while (i < sLine.size() && sLine[i] != ' ' && sLine[i] != '\t' && sLine[i] != '\r') sWord += sLine[i++];
    }
    vWords.push_back(sWord);
  }
  return true;
}

void ScenarioPlayer::printResult(std::int32_t nResult) {
  // A refusal and returned disclaimers are answers, not errors.
  if (nResult != ST_DDA_API_OK && nResult != ST_DDA_API_CHAT_DENIED && nResult != ST_DDA_API_SRV_MSGS) ++m_nFailedCalls;
  std::fprintf(m_pOut, "  = 0x%X %s", static_cast<unsigned>(nResult), resultName(nResult));
  // The status line is printed only when the indicator or message differs from what was last
  // shown, so a run of unchanged statuses appears once.
  if (m_nIndicator != m_nLastIndicator || m_sLastMessage != m_aMessage) {
    std::fprintf(m_pOut, "\n  status %d (%s): %s", m_nIndicator, statusName(m_nIndicator), m_aMessage);
    m_nLastIndicator = m_nIndicator;
    m_sLastMessage = m_aMessage;
  }
  std::fputc('\n', m_pOut);
}

void ScenarioPlayer::deliver(SrvMsg* pMessages, std::int32_t nCount) {
  // A null array means the call returned no messages; the array goes to the library's CleanSrvMsgs
  // only after every text has been printed.
  if (!pMessages) return;
  for (std::int32_t i = 0; i < nCount; ++i) {
    const SrvMsg& m = pMessages[i];
    std::fprintf(m_pOut, "  server message %d to %s (%d bytes): %s\n", i + 1,
                 m.recipient == ST_DDA_SRVMSG_TO_SENDER ? "sender" : "receiver side", m.textLen,
                 m.text ? quoted(m.text).c_str() : "");
  }
  m_rLib.CleanSrvMsgs(pMessages, nCount);
}

void ScenarioPlayer::init(std::int32_t nVersion, std::uint32_t nFlags) {
  // The version is in and out: Init may answer a different one, which is printed as answered spi.
  std::int32_t nOffered = nVersion;
  std::uint32_t nInitFlags = 0;
  char aDirType[ST_DDA_DIR_TYPE_SIZE] = {};
  char aLibVersion[ST_DDA_LIB_VERSION_SIZE] = {};
  std::fprintf(m_pOut, "> init spi=%d flags=0x%X\n", nVersion, nFlags);
  const std::int32_t nResult =
      m_rLib.Init(&nOffered, nFlags, &nInitFlags, aDirType, aLibVersion, &m_nIndicator, m_aMessage);
  printResult(nResult);
  std::fprintf(m_pOut, "  answered spi=%d dirType=\"%s\" libVersion=\"%s\" initFlags=0x%X\n", nOffered, aDirType,
               aLibVersion, nInitFlags);
  // This is set whatever Init returned, so a failed Init is not retried by ensureInitialised and a
  // later init line is refused.
  m_bInitialised = true;
}

void ScenarioPlayer::terminate() {
  std::fprintf(m_pOut, "> terminate\n");
  m_rLib.Terminate();
  // The status is printed unconditionally and recorded as the last shown, so the next printResult
  // does not repeat it.
  std::fprintf(m_pOut, "  status %d (%s): %s\n", m_nIndicator, statusName(m_nIndicator), m_aMessage);
  m_nLastIndicator = m_nIndicator;
  m_sLastMessage = m_aMessage;
  // From here on, play rejects every further non-empty line.
  m_bTerminated = true;
}

void ScenarioPlayer::ensureInitialised() {
  if (!m_bInitialised) init(ST_DDA_CL_SPI_VERSION, 0);
}

ScenarioPlayer::~ScenarioPlayer() {
  // No folder exists when no transfer ran; otherwise the folder and any staged links left in it
  // are removed, with errors ignored through ec.
  if (m_sUploadFolder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_sUploadFolder, ec);
}

bool ScenarioPlayer::ensureFileTransferInitialised() {
  // Init runs once per player; its returned code is printed but not checked, and a missing plug-in
  // reports its load error when it has one.
  if (m_bFileTransferInitialised) return true;
  if (!m_pFileTransfer || !m_pFileTransfer->loaded()) {
    m_sError = "transfer: no file-transfer plug-in";
    if (m_pFileTransfer && !m_pFileTransfer->error().empty()) m_sError += ": " + m_pFileTransfer->error();
    return false;
  }
  std::uint32_t nVersion = ST_DDA_FT_SPI_VERSION;
  std::fprintf(m_pOut, "> ftinit spi=%u\n", nVersion);
  const std::int32_t nResult = m_pFileTransfer->Init(&nVersion);
  std::fprintf(m_pOut, "  = %d\n  answered spi=%u\n", nResult, nVersion);
  m_bFileTransferInitialised = true;
  return true;
}

bool ScenarioPlayer::ensureUploadFolder() {
  if (!m_sUploadFolder.empty()) return true;
  // mkdtemp replaces the six X's with a unique suffix and creates the folder with owner-only
  // access.
  char aFolder[] = "/tmp/st.XXXXXX";
  static_assert(sizeof aFolder == 15, "with its '/', the upload folder is 15 characters");
  if (!::mkdtemp(aFolder)) {
    m_sError = std::string("transfer: cannot create the upload folder: ") + std::strerror(errno);
    return false;
  }
  // The trailing '/' lets file names be appended directly.
  m_sUploadFolder = std::string(aFolder) + "/";
  return true;
}

// The host has received the file into its upload folder and asks the
// plug-in to scan it there: the file is staged under its own name as a
// link to PATH, scanned, and the link removed again.
bool ScenarioPlayer::transfer(const std::vector<std::string>& v) {
  const char* pUsage = "transfer FROM TO PATH [session N]";
  // Without "session N" the id continues from the last transfer: after "session 7", the next plain
  // transfer uses 8.
  std::uint32_t nSession = m_nNextTransferSession;
  if (v.size() != 4 && v.size() != 6) {
    m_sError = std::string("usage: ") + pUsage;
    return false;
  }
  if (v.size() == 6) {
    long long n = 0;
    // N must fit in 32 bits, so 4294967296 is rejected.
    if (v[4] != "session" || !parseNumber(v[5], n) || n < 0 || n > 0xFFFFFFFFLL) {
      m_sError = std::string("usage: ") + pUsage;
      return false;
    }
    nSession = static_cast<std::uint32_t>(n);
  }
  const std::string& sPath = v[3];
  struct stat st {};
  // stat follows links, so PATH may be a link as long as it ends at a regular file.
  if (::stat(sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_sError = "transfer: cannot read '" + sPath + "'";
    return false;
  }
  const std::string sName = std::filesystem::path(sPath).filename().string();
  if (!ensureFileTransferInitialised() || !ensureUploadFolder()) return false;
  const std::string sStaged = m_sUploadFolder + sName;
  FtScanRequest request{};
  // The check is >= because snprintf needs one byte for the NUL; a path exactly the buffer size
  // would be cut.
  if (sStaged.size() >= sizeof request.path) {
    m_sError = "transfer: the name '" + sName + "' is too long for the scan request";
    return false;
  }
  std::error_code ec;
  // An absolute target keeps the link valid wherever it is resolved from.
  const std::string sTarget = std::filesystem::absolute(sPath, ec).string();
  ::unlink(sStaged.c_str());
  // Any earlier link of the same name has just been removed, so repeating a transfer of the same
  // file can still create the link.
  if (ec || ::symlink(sTarget.c_str(), sStaged.c_str()) != 0) {
    m_sError = "transfer: cannot stage '" + sPath + "' in " + m_sUploadFolder;
    return false;
  }
  std::snprintf(request.path, sizeof request.path, "%s", sStaged.c_str());
  std::snprintf(request.sender, sizeof request.sender, "%s", v[1].c_str());
  std::snprintf(request.receiver, sizeof request.receiver, "%s", v[2].c_str());
  // The request has 32 bits for the size.
  request.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
  request.session = nSession;
  m_nNextTransferSession = nSession + 1;

  std::fprintf(m_pOut, "> transfer %s -> %s: %s (%u bytes, session %u)\n", quoted(v[1]).c_str(),
               quoted(v[2]).c_str(), quoted(sPath).c_str(), request.size, request.session);
  // The link is removed after the scan whatever the result; copied and disabled count as answers,
  // any other result as a failed call, and the line still succeeds.
  const std::int32_t nResult = m_pFileTransfer->ScanFile(&request);
  ::unlink(sStaged.c_str());
  if (nResult != ST_DDA_FT_SCAN_COPIED && nResult != ST_DDA_FT_SCAN_DISABLED) ++m_nFailedCalls;
  std::fprintf(m_pOut, "  = %d %s\n", nResult, scanResultName(nResult));
  return true;
}

bool ScenarioPlayer::play(const std::string& sText, const std::string& sName) {
  std::istringstream in(sText);
  std::string sLine;
  int nLine = 0;
  std::vector<std::string> vWords;
  // Lines are numbered from 1 for the name:line: prefix of every error.
  while (std::getline(in, sLine)) {
    ++nLine;
    if (!splitScenarioLine(sLine, vWords)) {
      m_sError = sName + ":" + std::to_string(nLine) + ": unterminated quote";
      return false;
    }
    // Blank and comment-only lines are skipped before the terminate check, so comments may follow
    // terminate.
    if (vWords.empty()) continue;
    if (m_bTerminated) {
      m_sError = sName + ":" + std::to_string(nLine) + ": '" + vWords[0] + "' after terminate";
      return false;
    }
    // Cleared so the handler's message stands alone before the location is prefixed to it.
    m_sError.clear();
    if (!runLine(vWords)) {
      m_sError = sName + ":" + std::to_string(nLine) + ": " + m_sError;
      return false;
    }
  }
  // A scenario that never terminated gets Init (if none ran) and Terminate, so even an empty
  // scenario makes one Init and one Terminate.
  if (!m_bTerminated) {
    ensureInitialised();
    terminate();
  }
  // The file-transfer plug-in is terminated only if a transfer initialised it.
  if (m_bFileTransferInitialised) {
    std::fprintf(m_pOut, "> ftterminate\n");
    m_pFileTransfer->Terminate();
    m_bFileTransferInitialised = false;
  }
  return true;
}

// The scenario lines: name, word counts (the name included), usage, what the
// host does, whether the line needs an initialised chat logging plug-in,
// and the handler. The README and `sthost --help` describe the same lines.
const std::vector<ScenarioCommand>& scenarioCommands() {
  // The table is built once on the first call. runLine checks word counts before calling a
  // handler, so handlers index up to nMinWords - 1 without checks; init, advance and transfer do
  // not force initialisation.
  static const std::vector<ScenarioCommand> kCommands = {
      {"init", 1, 3, "init [spi=N] [flags=N]", "stDdaClInit with interface version N (default 14) and the flags",
       false, &ScenarioPlayer::runInit},
      {"start", 2, 3, "start SESSION [ORG]", "stDdaClSessionStartedByOrgName (with ORG) or stDdaClSessionStarted",
       true, &ScenarioPlayer::runStart},
      {"join", 3, 7, "join SESSION ENTITY [TYPE] [scope SCOPE SCOPE-TYPE]", "stDdaClJoiningSessionWithSrvMsg", true,
       &ScenarioPlayer::runJoinOrLeave},
      {"leave", 3, 4, "leave SESSION ENTITY [TYPE]", "stDdaClLeavingSession", true, &ScenarioPlayer::runJoinOrLeave},
      {"msg", 5, 5, "msg SESSION FROM TO|* TEXT", "stDdaClSessionMsgWithSrvMsg (TO * sends to the whole chat)", true,
       &ScenarioPlayer::runMsg},
      {"data", 5, 5, "data SESSION TYPE SUBTYPE hex:BYTES|file:PATH|text:TEXT", "stDdaClSessionDataMsg", true,
       &ScenarioPlayer::runData},
      {"image", 3, 3, "image SESSION FILE", "stDdaClSessionDataMsg carrying an image file as the server passes it",
       true, &ScenarioPlayer::runImage},
      {"policy", 3, 3, "policy FROM TO", "stDdaClSessionPolicycheckFunc", true, &ScenarioPlayer::runPolicy},
      {"chat", 4, 5, "chat SESSION FROM TO [ORG]",
       "stDdaClSessionPolicycheckFunc, then, when the chat is allowed, its start and both users' joins", true,
       &ScenarioPlayer::runChat},
      {"timer", 1, 1, "timer", "stDdaClTimerEvent", true, &ScenarioPlayer::runTimer},
      {"advance", 2, 2, "advance SECONDS", "moves the host's clock (and so the plug-in's)", false,
       &ScenarioPlayer::runAdvance},
      {"transfer", 4, 6, "transfer FROM TO PATH [session N]", "stDdaFtScanFile of the file-transfer plug-in", false,
       &ScenarioPlayer::transfer},
      {"end", 2, 2, "end SESSION", "stDdaClSessionEnded", true, &ScenarioPlayer::runEnd},
      {"terminate", 1, 1, "terminate", "stDdaClTerminate; nothing may follow", true, &ScenarioPlayer::runTerminate},
  };
  return kCommands;
}

bool ScenarioPlayer::runLine(const std::vector<std::string>& v) {
  for (const ScenarioCommand& c : scenarioCommands()) {
    // Names match exactly and case-sensitively; v is never empty here because play skips empty
    // lines.
    if (v[0] != c.pName) continue;
    if (v.size() < c.nMinWords || v.size() > c.nMaxWords) {
      m_sError = std::string("usage: ") + c.pUsage;
      return false;
    }
    if (c.bNeedsPlugin) ensureInitialised();
    return (this->*c.handler)(v);
  }
  m_sError = "unknown command '" + v[0] + "'";
  return false;
}

bool ScenarioPlayer::runInit(const std::vector<std::string>& v) {
  long long nVersion = ST_DDA_CL_SPI_VERSION, nFlags = 0;
  // Options come in any order, a repeated key overrides the earlier one, and values take any base,
  // as in spi=0x10.
  for (std::size_t i = 1; i < v.size(); ++i) {
    const auto nEq = v[i].find('=');
    const std::string sKey = v[i].substr(0, nEq);
    if (nEq == std::string::npos || (sKey != "spi" && sKey != "flags") ||
        !parseNumber(v[i].substr(nEq + 1), sKey == "spi" ? nVersion : nFlags)) {
      m_sError = "init: bad option '" + v[i] + "'";
      return false;
    }
  }
  // Options are checked first, so a bad option is reported even when the plug-in is already
  // initialised.
  if (m_bInitialised) {
    m_sError = "init: the plug-in is already initialised";
    return false;
  }
  init(static_cast<std::int32_t>(nVersion), static_cast<std::uint32_t>(nFlags));
  return true;
}

bool ScenarioPlayer::runAdvance(const std::vector<std::string>& v) {
  long long n = 0;
  if (!parseNumber(v[1], n)) {
    m_sError = "advance: not a number: '" + v[1] + "'";
    return false;
  }
  // The scripted clock is shared with the plug-in, and negative values are accepted and passed to
  // advance.
  scriptedClock().advance(static_cast<long>(n));
  std::fprintf(m_pOut, "> advance %lld\n", n);
  return true;
}

bool ScenarioPlayer::runTerminate(const std::vector<std::string>&) {
  terminate();
  return true;
}

bool ScenarioPlayer::runTimer(const std::vector<std::string>&) {
  std::fprintf(m_pOut, "> timer\n");
  // TimerEvent's result is neither printed nor counted.
  m_rLib.TimerEvent();
  return true;
}

bool ScenarioPlayer::runPolicy(const std::vector<std::string>& v) {
  std::fprintf(m_pOut, "> policy %s %s\n", quoted(v[1]).c_str(), quoted(v[2]).c_str());
  SrvMsg* pMsgs = nullptr;
  std::int32_t nCount = 0;
  printResult(m_rLib.SessionPolicycheckFunc(v[1].c_str(), v[2].c_str(), &pMsgs, &nCount));
  deliver(pMsgs, nCount);
  return true;
}

bool ScenarioPlayer::runChat(const std::vector<std::string>& v) {
  std::fprintf(m_pOut, "> chat %s %s -> %s\n", v[1].c_str(), quoted(v[2]).c_str(), quoted(v[3]).c_str());
  SrvMsg* pMsgs = nullptr;
  std::int32_t nCount = 0;
  const std::int32_t nResult = m_rLib.SessionPolicycheckFunc(v[2].c_str(), v[3].c_str(), &pMsgs, &nCount);
  printResult(nResult);
  deliver(pMsgs, nCount);
  // Only OK creates the chat: a denial or returned disclaimers both stop here, though neither
  // counts as a failed call.
  if (nResult != ST_DDA_API_OK) {
    std::fprintf(m_pOut, "  the chat is not created\n");
    return true;
  }
  // The start and the joins reuse the line handlers with word lists they always accept, so their
  // return values need no check.
  std::vector<std::string> vStart = {"start", v[1]};
  if (v.size() == 5) vStart.push_back(v[4]);
  runStart(vStart);
  runJoinOrLeave({"join", v[1], v[2]});
  runJoinOrLeave({"join", v[1], v[3]});
  return true;
}

bool ScenarioPlayer::runStart(const std::vector<std::string>& v) {
  std::fprintf(m_pOut, "> start %s\n", v[1].c_str());
  // Three words select the org-name variant.
  printResult(v.size() == 3 ? m_rLib.SessionStartedByOrgName(v[1].c_str(), v[2].c_str())
                            : m_rLib.SessionStarted(v[1].c_str()));
  return true;
}

bool ScenarioPlayer::runEnd(const std::vector<std::string>& v) {
  std::fprintf(m_pOut, "> end %s\n", v[1].c_str());
  printResult(m_rLib.SessionEnded(v[1].c_str()));
  return true;
}

bool ScenarioPlayer::runJoinOrLeave(const std::vector<std::string>& v) {
  const std::string& sCmd = v[0];
  const bool bJoin = sCmd == "join";
  const char* pUsage = bJoin ? "join SESSION ENTITY [TYPE] [scope SCOPE SCOPE-TYPE]" : "leave SESSION ENTITY [TYPE]";
  std::int32_t nType = ST_DDA_ENTITY_USER;
  std::size_t i = 3;
  // The fourth word is TYPE unless it is "scope", so "join s1 alice section" joins as type 2 and
  // "join s1 alice scope x user" keeps the user type.
  if (v.size() > i && v[i] != "scope") {
    if (!parseEntityType(v[i], nType)) {
      m_sError = sCmd + ": bad entity type '" + v[i] + "'";
      return false;
    }
    ++i;
  }
  const ChatEntity entity = makeEntity(v[2], nType);
  ChatEntity scope{};
  bool bScope = false;
  if (bJoin && v.size() > i) {
    std::int32_t nScopeType = 0;
    // A scope takes exactly three words, scope NAME TYPE; leave accepts none, so any leftover word
    // is a usage error.
    if (v[i] != "scope" || v.size() != i + 3 || !parseEntityType(v[i + 2], nScopeType)) {
      m_sError = std::string("usage: ") + pUsage;
      return false;
    }
    scope = makeEntity(v[i + 1], nScopeType);
    bScope = true;
  } else if (v.size() > i) {
    m_sError = std::string("usage: ") + pUsage;
    return false;
  }
  std::fprintf(m_pOut, "> %s %s %s%s%s\n", sCmd.c_str(), v[1].c_str(), quoted(v[2]).c_str(),
               bScope ? " scope " : "", bScope ? quoted(v[i + 1]).c_str() : "");
  if (bJoin) {
    SrvMsg* pMsgs = nullptr;
    std::int32_t nCount = 0;
    // The scope entity is passed only when one was given, otherwise null.
    printResult(m_rLib.JoiningSessionWithSrvMsg(v[1].c_str(), &entity, bScope ? &scope : nullptr, &pMsgs, &nCount));
    deliver(pMsgs, nCount);
  } else {
    printResult(m_rLib.LeavingSession(v[1].c_str(), &entity));
  }
  return true;
}

bool ScenarioPlayer::runMsg(const std::vector<std::string>& v) {
  const ChatEntity sender = makeEntity(v[2], ST_DDA_ENTITY_USER);
  const ChatEntity receiver = makeEntity(v[3], ST_DDA_ENTITY_USER);
  // A TO of "*" passes a null receiver, meaning the whole chat, and the receiver entity built
  // above is then unused.
  const bool bToAll = v[3] == "*";
  std::fprintf(m_pOut, "> msg %s %s -> %s: %s\n", v[1].c_str(), quoted(v[2]).c_str(),
               bToAll ? "all" : quoted(v[3]).c_str(), quoted(v[4]).c_str());
  SrvMsg* pMsgs = nullptr;
  std::int32_t nCount = 0;
  // The length is TEXT's byte count without a terminating NUL.
  printResult(m_rLib.SessionMsgWithSrvMsg(v[1].c_str(), &sender, static_cast<std::int32_t>(v[4].size()),
                                          v[4].c_str(), bToAll ? nullptr : &receiver, &pMsgs, &nCount));
  deliver(pMsgs, nCount);
  return true;
}

// An image file sent in the chat, as the server passes it: a 13-byte header
// ("data" at 2, "image" at 8), then the file's bytes.
bool ScenarioPlayer::runImage(const std::vector<std::string>& v) {
  std::ifstream file(v[2], std::ios::binary);
  if (!file) {
    m_sError = "image: cannot read '" + v[2] + "'";
    return false;
  }
  std::vector<unsigned char> vData = {'\x01', '\x00', 'd', 'a', 't', 'a', '\x00', '\x00', 'i', 'm', 'a', 'g', 'e'};
  vData.insert(vData.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // The printed size leaves out the header but the call includes it: a 100-byte file prints as 100
  // and is passed as 113 bytes, with null sender and receiver.
  std::fprintf(m_pOut, "> image %s %s (%zu bytes)\n", v[1].c_str(), quoted(v[2]).c_str(), vData.size() - 13);
  printResult(m_rLib.SessionDataMsg(v[1].c_str(), nullptr, ST_DDA_DATA_TYPE_IMAGE, ST_DDA_DATA_SUBTYPE_IMAGE,
                                    static_cast<std::uint32_t>(vData.size()),
                                    vData.data(), nullptr));
  return true;
}

bool ScenarioPlayer::runData(const std::vector<std::string>& v) {
  long long nType = 0, nSubType = 0;
  // TYPE and SUBTYPE take any base, as in 0x10.
  if (!parseNumber(v[2], nType) || !parseNumber(v[3], nSubType)) {
    m_sError = "data: TYPE and SUBTYPE are numbers";
    return false;
  }
  std::vector<unsigned char> vData;
  const std::string& sSource = v[4];
  // The prefix picks the source: "hex:0aff" gives 2 bytes, "text:hi" the 2 bytes of hi, and
  // "file:PATH" the file's whole content; "hex:" alone gives zero bytes, which is allowed.
  if (sSource.rfind("hex:", 0) == 0) {
    if (!parseHex(sSource.substr(4), vData)) {
      m_sError = "data: bad hex bytes";
      return false;
    }
  } else if (sSource.rfind("file:", 0) == 0) {
    std::ifstream file(sSource.substr(5), std::ios::binary);
    if (!file) {
      m_sError = "data: cannot read '" + sSource.substr(5) + "'";
      return false;
    }
    vData.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else if (sSource.rfind("text:", 0) == 0) {
    vData.assign(sSource.begin() + 5, sSource.end());
  } else {
    m_sError = "data: the bytes come from hex:, file: or text:";
    return false;
  }
  std::fprintf(m_pOut, "> data %s type=%lld subtype=%lld %zu bytes\n", v[1].c_str(), nType, nSubType, vData.size());
  printResult(m_rLib.SessionDataMsg(v[1].c_str(), nullptr, static_cast<std::uint32_t>(nType),
                                    static_cast<std::uint32_t>(nSubType), static_cast<std::uint32_t>(vData.size()),
                                    vData.data(), nullptr));
  return true;
}

}  // namespace sametime
