/*
 * Picks one diagnostic sink per process from the DEBUG_OUTPUT variable, and debugOutput() hands
 * out that same sink, built on its first call. Each sink sends a string with one call: syslog at
 * debug level, one write to standard error, or an append to a file opened for that string alone.
 */
#include "DebugOutput.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace win {
namespace {

class SyslogDebugOutput final : public IDebugOutput {
 public:
  // The "%s" format keeps a percent sign in the text from being read as a directive.
  void output(const std::string& sText) override { ::syslog(LOG_USER | LOG_DEBUG, "%s", sText.c_str()); }
};

class StderrDebugOutput final : public IDebugOutput {
 public:
  void output(const std::string& sText) override {
    std::string s = sText;
    s += '\n';
    (void)!::write(STDERR_FILENO, s.data(), s.size());
  }
};

// One O_APPEND write per string, so lines of concurrent writers never mix.
class FileDebugOutput final : public IDebugOutput {
 public:
  explicit FileDebugOutput(std::string sPath) : m_sPath(std::move(sPath)) {}
  void output(const std::string& sText) override {
    // Opening per string means a removed file is created again for the next string; mode 0600
    // applies only when it is created.
    const int nFd = ::open(m_sPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (nFd < 0) return;
    std::string s = sText;
    s += '\n';
    (void)!::write(nFd, s.data(), s.size());
    ::close(nFd);
  }

 private:
  std::string m_sPath;
};

std::unique_ptr<IDebugOutput> makeDebugOutput() {
  const char* pChoice = std::getenv("DEBUG_OUTPUT");
  const std::string sChoice = pChoice ? pChoice : "";
  if (sChoice.empty() || sChoice == "syslog") return std::make_unique<SyslogDebugOutput>();
  if (sChoice == "stderr") return std::make_unique<StderrDebugOutput>();
  // Any value other than an empty one, "syslog" or "stderr" is taken as a file path.
  return std::make_unique<FileDebugOutput>(sChoice);
}

}  // namespace

IDebugOutput& debugOutput() {
  // Never destroyed: plug-ins trace from their unload hooks, after the
  // process's static objects are gone.
  static IDebugOutput* const s_pSink = makeDebugOutput().release();
  return *s_pSink;
}

}  // namespace win
