// The diagnostic trace as the transcript and the chat policy see it: two
// operations, so they need not know the rest of the plug-in's resource
// object (settings readers, the trace file's place).
#pragma once

#include <cstddef>

namespace chatwarden {

class ITrace {
 public:
  virtual ~ITrace() = default;

  // Whether lines are written at all; callers test it before preparing
  // costly arguments.
  virtual bool isTraceEnabled() const = 0;
  // One printf-style line. Never fails: a line that cannot be written is
  // reported on the debugger output. Costs one flag test while tracing is
  // off.
  virtual void traceMessage(const char* pFormat, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Hexadecimal dump of N bytes, one line per 16 bytes.
  virtual void traceHexDump(const void* pData, std::size_t nSize) = 0;
};

}  // namespace chatwarden
