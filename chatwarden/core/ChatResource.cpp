/*
 * Implements the plug-in's diagnostic trace and its registry setting readers. A trace message is
 * formatted into a bounded buffer and handed to writeTraceLine. That sends it to the debugger
 * output and appends it, with process and thread ids and a local clock stamp, to
 * trace/parlantis.txt beside the executable. The constructor works out that file path, and until
 * it has, each line reaches only the debugger, followed by an open error. Each setting reader
 * opens the settings key, queries one value into a zeroed buffer and traces the result. The image
 * checks and hex conversion forward to free functions, with this object as their tracer.
 */
#include "core/ChatResource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <ctime>

#include "core/BuildInfo.h"
#include "core/HexText.h"
#include "core/ImageMessage.h"
#include "TimeFormat.h"

namespace chatwarden {
namespace {

constexpr const char* kTruncatedMarker = "{Output truncated}";

// Trace lines are text: every LF in a message becomes CR LF in the file.
void appendTextLine(std::string& sOut, const std::string& sText) {
  // Converts each LF to CR LF and ends the line with CR LF. For example, "a\nb" becomes
  // "a\r\nb\r\n".
  for (char c : sText) {
    if (c == '\n') sOut += '\r';
    sOut += c;
  }
  sOut += "\r\n";
}

}  // namespace

ChatResource::ChatResource(const win::Facilities& facilities) : m_facilities(facilities) {
  const std::string sRule(70, '=');
  const std::string sExe = m_facilities.pProcess->executablePath();
  m_facilities.pDebug->output(sRule);
  m_facilities.pDebug->output(std::string("Velkora Parlantis ") + kProductVersion + " loaded from " +
                              (sExe.empty() ? "???" : sExe));
  m_facilities.pDebug->output(sRule);

  // Runs before getTraceFilePath, so if this line reaches writeTraceLine, the file path is still
  // empty.
  traceMessage("..+ChatResource::ChatResource()");
  getTraceFilePath();
}

void ChatResource::getTraceFilePath() {
  traceMessage("..+ChatResource::getTraceFilePath()");
  // The folder is worked out only once, and later calls keep the stored value. An empty executable
  // path leaves both paths empty, so file tracing stays off.
  if (m_sCurrentFolderPath.empty()) {
    const std::string sExe = m_facilities.pProcess->executablePath();
    if (sExe.empty()) {
      traceMessage("->ERROR getting ModuleFileName()");
      return;
    }
    // Keeps the trailing slash, so "/opt/x/bin/plug" gives "/opt/x/bin/". A bare file name gives
    // "./".
    const auto nSlash = sExe.find_last_of('/');
    m_sCurrentFolderPath = nSlash == std::string::npos ? "./" : sExe.substr(0, nSlash + 1);
  }
  // With the folder above, this gives "/opt/x/bin/trace/parlantis.txt". An already set path is
  // kept.
  if (m_sTraceFilePath.empty()) m_sTraceFilePath = m_sCurrentFolderPath + "trace/parlantis.txt";
  traceMessage("->sCurrentFolderPath = '%s'", m_sCurrentFolderPath.c_str());
  traceMessage("->sTraceFilePath     = '%s'", m_sTraceFilePath.c_str());
  traceMessage("..-ChatResource::getTraceFilePath()");
}

void ChatResource::writeTraceMessage(const char* pFormat, ...) {
  char aBuf[kTraceMessageMax + 1];
  va_list args;
  va_start(args, pFormat);
  // vsnprintf returns the full length it wanted, not the length stored. A 1500-character message
  // keeps its first 1023 characters and is marked truncated. A negative result means a formatting
  // error, and nothing is written.
  const int n = std::vsnprintf(aBuf, sizeof aBuf, pFormat, args);
  va_end(args);
  if (n < 0) return;
  writeTraceLine(aBuf, static_cast<std::size_t>(n) > kTraceMessageMax);
}

void ChatResource::writeTraceLine(const std::string& sMessage, bool bTruncated) {
  // One line at a time, in both sinks: lines of several threads never
  // interleave.
  std::lock_guard lock(m_traceMutex);
  win::IDebugOutput& debug = *m_facilities.pDebug;
  debug.output(sMessage);
  if (bTruncated) debug.output(kTruncatedMarker);

  // Without a path, the ENOENT text goes to the debugger and the file is skipped.
  if (m_sTraceFilePath.empty()) {
    debug.output("->ERROR opening trace file: " + win::systemErrorText(ENOENT));
    return;
  }

  win::IProcess& process = *m_facilities.pProcess;
  char aPrefix[32];
  // %04X pads each id to at least four hex digits, so process 1234 and thread 16 give "[04D2:0010]
  // ".
  std::snprintf(aPrefix, sizeof aPrefix, "[%04X:%04X] ", process.processId(), process.threadId());
  win::IClock& clock = *m_facilities.pClock;
  std::string sLine = aPrefix;
  char aStamp[logformat::kStampSize];
  logformat::formatClockStamp(clock.localTime(clock.now()), aStamp);
  sLine += aStamp;
  sLine += ' ';
  appendTextLine(sLine, sMessage);
  // The truncation marker follows the message as its own CR LF line in the file.
  if (bTruncated) appendTextLine(sLine, kTruncatedMarker);

  // One durable record per line.
  const win::RecordOutcome outcome = win::appendRecord(*m_facilities.pFiles, m_sTraceFilePath, sLine);
  if (outcome.ok()) return;
  const std::string sError = win::systemErrorText(outcome.nErrno);
  switch (outcome.failedStep) {
    case win::FileOp::Open: debug.output("->ERROR opening '" + m_sTraceFilePath + "': " + sError); break;
    case win::FileOp::Write:
      debug.output("->ERROR: Unable to write to '" + m_sTraceFilePath + "': " + sError);
      break;
    default: debug.output("->ERROR: Unable to close '" + m_sTraceFilePath + "': " + sError); break;
  }
  // Reports a close failure on its own line, in addition to the step reported above.
  if (outcome.nCloseErrno != 0)
    debug.output("->ERROR: Unable to close '" + m_sTraceFilePath + "': " + win::systemErrorText(outcome.nCloseErrno));
}

// Returns before any formatting when tracing is off. Each row is a six-digit hex offset, sixteen
// "xx " columns padded with blanks, one space, and the printable ASCII of the row's bytes, with
// '.' for the rest. For example, 20 bytes give two rows. The second row, "000010: ", holds four
// byte columns, twelve blank columns and four characters, about 74 bytes of the 80-byte buffer.
void ChatResource::traceHexDump(const void* pData, std::size_t nSize) {
  if (!isTraceEnabled()) return;
  const auto* p = static_cast<const unsigned char*>(pData);
  for (std::size_t nRow = 0; nRow < nSize; nRow += 16) {
    char aLine[80];
    int nPos = std::snprintf(aLine, sizeof aLine, "%06zx: ", nRow);
    for (std::size_t i = 0; i < 16; ++i) {
      if (nRow + i < nSize)
        nPos += std::snprintf(aLine + nPos, sizeof aLine - static_cast<std::size_t>(nPos), "%02x ", p[nRow + i]);
      else
        nPos += std::snprintf(aLine + nPos, sizeof aLine - static_cast<std::size_t>(nPos), "   ");
    }
    aLine[nPos++] = ' ';
    for (std::size_t i = 0; i < 16 && nRow + i < nSize; ++i) {
      const unsigned char c = p[nRow + i];
      aLine[nPos++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
    aLine[nPos] = '\0';
    writeTraceLine(aLine, false);
  }
}

bool ChatResource::queryValue(const char* pName, void* pBuffer, std::uint32_t nSize) {
  // Zeroing first means a missing value reads as 0 or as an empty string. True is returned
  // whenever the key opened, whether or not the value exists.
  std::memset(pBuffer, 0, nSize);
  const auto key = m_facilities.pRegistry->openKey(kSettingsKey);
  if (!key) {
    traceMessage("...->ERROR opening registry key '%s'", kSettingsKey);
    return false;
  }
  // Missing values keep the zeroed buffer; data larger than the buffer is
  // unreadable and must not leave a partial copy behind.
  if (win::queryValue(*key, pName, pBuffer, nSize) == win::RegStatus::Failed) std::memset(pBuffer, 0, nSize);
  return true;
}

bool ChatResource::readTraceEnabled() { return readTraceLevel() != 0; }

// Uses the registry directly rather than queryValue, so reading it emits no trace lines. Both a
// key that fails to open and any status other than Ok give 0, meaning tracing off.
std::uint32_t ChatResource::readTraceLevel() {
  std::uint32_t nValue = 0;
  const auto key = m_facilities.pRegistry->openKey(kSettingsKey);
  if (key && win::queryValue(*key, "TraceSametime", &nValue, sizeof nValue) != win::RegStatus::Ok) nValue = 0;
  return nValue;
}

bool ChatResource::isLogFileEnabled() {
  traceMessage("..+ChatResource::isLogFileEnabled()");
  std::uint32_t nValue = 0;
  bool bOn = false;
  if (queryValue("LogFileEnabled", &nValue, sizeof nValue)) {
    // Only exactly 1 counts as on, so 2 reads as off. The trace prints this 1 or 0, not the stored
    // number.
    bOn = nValue == 1;
    traceMessage("...->%s\\%s = '%u'", kSettingsKey, "LogFileEnabled", bOn ? 1u : 0u);
  }
  traceMessage("..-ChatResource::isLogFileEnabled()");
  return bOn;
}

bool ChatResource::isEncryptionEnabled() {
  traceMessage("..+ChatResource::isEncryptionEnabled()");
  char aText[2];
  bool bOn = false;
  if (queryValue("LogFileEncrypt", aText, sizeof aText)) {
    // Only the first character decides. "1" is on, and an empty or missing value reads as '\0',
    // which is off.
    bOn = aText[0] == '1';
    traceMessage("...->%s\\%s = '%u'", kSettingsKey, "LogFileEncrypt", bOn ? 1u : 0u);
  }
  traceMessage("..-ChatResource::isEncryptionEnabled()");
  return bOn;
}

bool ChatResource::isImageCaptureEnabled() {
  traceMessage("..+ChatResource::isImageCaptureEnabled()");
  std::uint32_t nValue = 0;
  // The value is read but image capture stays on whatever it holds.
  if (queryValue("LogFileCaptureImages", &nValue, sizeof nValue))
    traceMessage("...->%s\\%s = '%u'", kSettingsKey, "LogFileCaptureImages", 1u);
  traceMessage("..-ChatResource::isImageCaptureEnabled()");
  return true;
}

std::uint32_t ChatResource::getLogFileFormat() {
  traceMessage("..+ChatResource::getLogFileFormat()");
  std::uint32_t nMask = 0;
  // The mask stays 0 when the key or the value is missing.
  if (queryValue("LogFileFormat", &nMask, sizeof nMask))
    traceMessage("...->%s\\%s = '%u'", kSettingsKey, "LogFileFormat", nMask);
  traceMessage("..-ChatResource::getLogFileFormat()");
  return nMask;
}

std::int32_t ChatResource::getXMLFlushIntervalSecs() {
  traceMessage("..+ChatResource::getXMLFlushIntervalSecs()");
  std::uint32_t nMinutes = 0;
  std::int32_t nSeconds = 0;
  if (queryValue("LogFileInterval", &nMinutes, sizeof nMinutes)) {
    // Minutes beyond what a signed 32-bit count of seconds holds are capped
    // rather than wrapped into a negative interval.
    constexpr std::uint32_t kMaxMinutes = 0x7FFFFFFF / 60;
    // kMaxMinutes is 35791394. Ten minutes give 600 seconds, and 35791395 minutes give 2147483647.
    // A missing value gives 0.
    nSeconds = nMinutes > kMaxMinutes ? 0x7FFFFFFF : static_cast<std::int32_t>(nMinutes * 60);
    traceMessage("...->%s\\%s = '%i'", kSettingsKey, "LogFileInterval", nSeconds);
  }
  traceMessage("..-ChatResource::getXMLFlushIntervalSecs()");
  return nSeconds;
}

void ChatResource::createLogFolderPath() {
  traceMessage("..+ChatResource::createLogFolderPath()");
  char aText[256];
  // If the key cannot be opened, m_sLogFolderPath keeps whatever it held before.
  if (queryValue("LogFileFolderPath", aText, sizeof aText)) {
    // At most 255 characters: a text filling the whole buffer without its
    // terminator is unreadable.
    const std::size_t nLen = ::strnlen(aText, sizeof aText);
    // A value filling all 256 bytes has strnlen 256, so the path is set to empty instead.
    m_sLogFolderPath.assign(aText, nLen < sizeof aText ? nLen : 0);
    traceMessage("...->%s\\%s = '%s'", kSettingsKey, "LogFileFolderPath", m_sLogFolderPath.c_str());
  }
  traceMessage("..-ChatResource::createLogFolderPath()");
}

std::string ChatResource::getLogFolderPath() {
  traceMessage("..+ChatResource::getLogFolderPath()");
  // The registry is read only while the path is empty, so an empty or unreadable setting is read
  // again on every call.
  if (m_sLogFolderPath.empty()) createLogFolderPath();
  traceMessage("..-ChatResource::getLogFolderPath()");
  return m_sLogFolderPath;
}

// These three forward to the free functions, passing this object so that they can trace.
bool ChatResource::isImageMessage(std::uint32_t nDataType, std::uint32_t nSubType, std::uint32_t nLen,
                                  const unsigned char* pData) {
  return chatwarden::isImageMessage(*this, nDataType, nSubType, nLen, pData);
}

int ChatResource::getImageType(std::uint32_t nLen, const unsigned char* pData) {
  return chatwarden::getImageType(*this, nLen, pData);
}

bool ChatResource::Bin2ASCII(const unsigned char* pData, std::size_t nSize, std::string& sOut) {
  return chatwarden::Bin2ASCII(*this, pData, nSize, sOut);
}

}  // namespace chatwarden
