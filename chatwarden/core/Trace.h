// The diagnostic trace as the transcript and the chat policy see it: two
// operations, so they need not know the rest of the plug-in's resource
// object (settings readers, the trace file's place).
#pragma once

#include <atomic>
#include <cstddef>

namespace chatwarden {

class ITrace {
 public:
  virtual ~ITrace() = default;

  // Whether lines are written at all; callers test it before preparing
  // costly arguments.
  bool isTraceEnabled() const { return m_bEnabled.load(std::memory_order_relaxed); }
  // One printf-style line. Never fails: a line that cannot be written is
  // reported on the debugger output. While tracing is off it costs one flag
  // test in the caller: a record path passes a dozen of these per message.
  // (The caller's format is checked against its arguments here, by the
  // attribute; passing it on unchanged needs no second check.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  __attribute__((always_inline, format(printf, 2, 3))) void traceMessage(const char* pFormat, ...) {
    if (isTraceEnabled()) writeTraceMessage(pFormat, __builtin_va_arg_pack());
  }
#pragma GCC diagnostic pop
  // Hexadecimal dump of N bytes, one line per 16 bytes.
  virtual void traceHexDump(const void* pData, std::size_t nSize) = 0;

 protected:
  explicit ITrace(bool bEnabled = false) : m_bEnabled(bEnabled) {}
  void setEnabled(bool bOn) { m_bEnabled.store(bOn, std::memory_order_relaxed); }
  // Writes one line of an enabled trace.
  virtual void writeTraceMessage(const char* pFormat, ...) __attribute__((format(printf, 2, 3))) = 0;

 private:
  std::atomic<bool> m_bEnabled;
};

}  // namespace chatwarden
