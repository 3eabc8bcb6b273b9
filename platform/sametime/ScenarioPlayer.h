// Plays a chat scenario against a loaded chat logging plug-in (and, for
// file transfers, a file-transfer plug-in) and prints every call, its
// result, the host's status and the returned server messages. The scenario
// format is described in scenarios/README.md.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ChatLoggingLibrary.h"
#include "FileTransferLibrary.h"

namespace sametime {

class ScenarioPlayer;

// One kind of scenario line.
struct ScenarioCommand {
  const char* pName;
  std::size_t nMinWords, nMaxWords;  // the name included
  const char* pUsage;
  const char* pDoes;  // what the host does, one line
  bool bNeedsPlugin;  // the chat logging plug-in is initialised first
  bool (ScenarioPlayer::*handler)(const std::vector<std::string>& vWords);
};
const std::vector<ScenarioCommand>& scenarioCommands();

class ScenarioPlayer {
 public:
  // PFILETRANSFER may be null or not loaded: only a scenario that
  // transfers a file needs it.
  ScenarioPlayer(ChatLoggingLibrary& lib, std::FILE* pOut, FileTransferLibrary* pFileTransfer = nullptr)
      : m_rLib(lib), m_pOut(pOut), m_pFileTransfer(pFileTransfer) {}
  // Removes the upload folder, if a transfer created one.
  ~ScenarioPlayer();
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

  // Plays the scenario text (NAME is used in error messages). Returns false
  // and sets error() on a line that cannot be understood; calls that the
  // plug-in answers with an error do not stop the play.
  bool play(const std::string& sText, const std::string& sName);
  const std::string& error() const { return m_sError; }
  // Number of calls answered with an error (not ST_DDA_API_OK, a refusal
  // or returned server messages), and of transfers whose copy failed.
  int failedCalls() const { return m_nFailedCalls; }

 private:
  friend const std::vector<ScenarioCommand>& scenarioCommands();
  bool runLine(const std::vector<std::string>& vWords);
  bool runInit(const std::vector<std::string>& v);
  bool runAdvance(const std::vector<std::string>& v);
  bool runTerminate(const std::vector<std::string>& v);
  bool runTimer(const std::vector<std::string>& v);
  bool runPolicy(const std::vector<std::string>& v);
  bool runChat(const std::vector<std::string>& v);
  bool runStart(const std::vector<std::string>& v);
  bool runEnd(const std::vector<std::string>& v);
  bool runJoinOrLeave(const std::vector<std::string>& v);
  bool runMsg(const std::vector<std::string>& v);
  bool runImage(const std::vector<std::string>& v);
  bool runData(const std::vector<std::string>& v);
  void ensureInitialised();
  void init(std::int32_t nVersion, std::uint32_t nFlags);
  void terminate();
  void printResult(std::int32_t nResult);
  void deliver(SrvMsg* pMessages, std::int32_t nCount);
  bool transfer(const std::vector<std::string>& vWords);
  bool ensureFileTransferInitialised();
  bool ensureUploadFolder();

  ChatLoggingLibrary& m_rLib;
  std::FILE* m_pOut;
  std::string m_sError;
  int m_nFailedCalls = 0;
  bool m_bInitialised = false;
  bool m_bTerminated = false;
  std::int32_t m_nIndicator = 0;
  char m_aMessage[ST_DDA_STATUS_MSG_SIZE] = {};
  std::string m_sLastMessage;
  std::int32_t m_nLastIndicator = 0;

  FileTransferLibrary* m_pFileTransfer;
  bool m_bFileTransferInitialised = false;
  std::uint32_t m_nNextTransferSession = 1;
  // The host's upload folder, made by the first transfer: "/tmp/st.XXXXXX/",
  // 15 characters, the prefix a file-transfer plug-in drops from the scan
  // request's path to get the name the file was sent under.
  std::string m_sUploadFolder;
};

// Splits a scenario line into words: blanks separate, "double quotes" group
// (with \" \\ \n \t escapes), '#' outside quotes starts a comment. Returns
// false on an unterminated quote.
bool splitScenarioLine(const std::string& sLine, std::vector<std::string>& vWords);

const char* resultName(std::int32_t nResult);
// "copied", "copy failed", "disabled" or "?".
const char* scanResultName(std::int32_t nResult);

}  // namespace sametime
