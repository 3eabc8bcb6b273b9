// Matching user names against the patterns of chat rules and disclaimers,
// one at a time and, for a whole rule set, through an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chatwarden {

// True when NAME matches the pattern's first PATTERNLENGTH bytes as a whole.
// ASCII letters are compared without case, every other byte exactly; "*"
// matches any run of bytes (none included), several in a row act as one;
// there is no other wildcard. "*" matches every name, an empty pattern only
// the empty name.
bool MatchNamePattern(const char* pName, const char* pPattern, std::size_t nPatternLength);

// Which side of a rule a pattern stands on.
enum class RuleSide : std::uint8_t { From = 0, To = 1 };

// Rule indices as a bit per rule.
class RuleBits {
 public:
  explicit RuleBits(std::size_t nRules = 0) : m_vWords((nRules + 63) / 64, 0) {}
  void set(std::size_t n) { m_vWords[n / 64] |= std::uint64_t{1} << (n % 64); }
  bool test(std::size_t n) const { return (m_vWords[n / 64] >> (n % 64)) & 1u; }
  bool any() const {
    for (std::uint64_t w : m_vWords)
      if (w) return true;
    return false;
  }
  const std::vector<std::uint64_t>& words() const { return m_vWords; }

 private:
  std::vector<std::uint64_t> m_vWords;
};

// Every pattern of a rule set, arranged so that a name is compared only with
// the patterns that can match it: patterns without "*" by hash, the others
// by their longer literal end (a prefix tree of the text before the first
// "*" or a suffix tree of the text after the last), and the few without a
// literal end always. The matching itself is MatchNamePattern, so the index
// answers exactly what comparing every pattern would.
class PatternIndex {
 public:
  // Adds PATTERN of rule NRULE on SIDE. The index is filled once, then only
  // read (several threads may read it at once).
  void add(std::string_view sPattern, std::uint32_t nRule, RuleSide side);
  // Sets, for every pattern matching NAME, the rule's bit in FROM or TO by
  // the pattern's side.
  void match(std::string_view sName, RuleBits& from, RuleBits& to) const;

 private:
  struct Pattern {
    std::string sText;                 // as stored in the rule
    std::vector<std::uint32_t> vUses;  // rule * 2 + side
  };
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> vChildren;
    std::vector<std::uint32_t> vPatterns;
  };
  std::uint32_t patternId(std::string_view sPattern);
  static std::uint32_t child(std::vector<Node>& vTree, std::uint32_t nNode, unsigned char c);
  static std::uint32_t findChild(const std::vector<Node>& vTree, std::uint32_t nNode, unsigned char c);
  void report(const Pattern& p, RuleBits& from, RuleBits& to) const;

  std::vector<Pattern> m_vPatterns;
  std::unordered_map<std::string, std::uint32_t> m_mByText;   // upper-cased pattern -> id
  std::unordered_map<std::string, std::uint32_t> m_mExact;    // upper-cased pattern without "*" -> id
  std::vector<Node> m_vPrefix{1};  // root only at first
  std::vector<Node> m_vSuffix{1};
  std::vector<std::uint32_t> m_vAlways;
};

}  // namespace chatwarden
