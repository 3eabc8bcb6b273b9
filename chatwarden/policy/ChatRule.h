// One chat rule or disclaimer as loaded from the configuration database, and
// a whole loaded set of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "policy/NamePattern.h"

namespace chatwarden {

// Rule access values. For disclaimers the same field holds the n-way flag.
inline constexpr std::int32_t kAccessUnset = 0;  // "rule.access" not text: matches like Allow
inline constexpr std::int32_t kAccessAllow = 1;
inline constexpr std::int32_t kAccessDeny = 2;
inline constexpr std::int32_t kDisclaimerNway = 1;  // applies to places too

struct ChatRule {
  std::vector<std::string> fromList;  // "rule.from" patterns, in document order
  std::vector<std::string> toList;    // "rule.to" patterns
  bool bHasMessage = false;
  std::string message;  // "rule.message", NUL separators turned into line feeds
  bool bHasName = false;
  std::string name;  // "rule.name" or "Rule Note ID 0x%04X"
  std::int32_t access = kAccessUnset;
  std::uint32_t noteId = 0;

  // The name for traces and reports.
  const char* displayName() const { return bHasName ? name.c_str() : "(no name)"; }
};

// A loaded set, never changed once built: readers hold it by shared
// ownership, so a reload that replaces it never frees a set in use.
struct RuleSet {
  std::vector<ChatRule> vRules;  // view order
  bool bHasAllowRules = false;
  std::int32_t nGeneration = 0;  // disclaimers: the store's count of loads
  PatternIndex index;            // every pattern of every rule

  // Fills the index; called once after the rules are in place.
  void buildIndex() {
    for (std::size_t i = 0; i < vRules.size(); ++i) {
      for (const std::string& s : vRules[i].fromList) index.add(s, static_cast<std::uint32_t>(i), RuleSide::From);
      for (const std::string& s : vRules[i].toList) index.add(s, static_cast<std::uint32_t>(i), RuleSide::To);
    }
  }
};
using RuleSetPtr = std::shared_ptr<const RuleSet>;

}  // namespace chatwarden
