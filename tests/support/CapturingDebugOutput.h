// A debugger output that keeps what it receives.
#pragma once

#include <string>
#include <vector>

#include "win/DebugOutput.h"

namespace win {

// Keeps every string, for tests.
class CapturingDebugOutput final : public IDebugOutput {
 public:
  void output(const std::string& sText) override { m_vLines.push_back(sText); }
  const std::vector<std::string>& lines() const { return m_vLines; }
  void clear() { m_vLines.clear(); }

 private:
  std::vector<std::string> m_vLines;
};

}  // namespace win
