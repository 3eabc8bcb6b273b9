/*
 * Implements the wildcard matcher and the pattern index declared in NamePattern.h. add fills the
 * index, and patternId merges patterns that differ only in case under one id. Each new pattern is
 * filed in exactly one bucket: the exact map, the prefix tree, the suffix tree or the always list.
 * For one name, match gathers candidates from those buckets and confirms each with
 * MatchNamePattern before report sets the rule bits, so the buckets only narrow the search.
 */
#include "policy/NamePattern.h"

#include <cstring>

namespace chatwarden {
namespace {

// Folds only ASCII a to z; bytes from 128 up, as in UTF-8 names, are compared exactly.
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

std::string upperText(std::string_view s) {
  std::string sOut(s);
  for (char& c : sOut) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  return sOut;
}

}  // namespace

bool MatchNamePattern(const char* pName, const char* pPattern, std::size_t nPatternLength) {
  const auto* n = reinterpret_cast<const unsigned char*>(pName);
  const auto* p = reinterpret_cast<const unsigned char*>(pPattern);
  const unsigned char* const pEnd = p + nPatternLength;
  const unsigned char* pStarNext = nullptr;  // pattern position after the last run of stars
  const unsigned char* pRestart = nullptr;   // name position the last star's run resumes from
  // The name ends at its NUL, while the pattern is bounded by its length and needs no terminator.
  // When a byte fails, only the most recent star is widened; because one star can absorb any run,
  // earlier stars never need revisiting. For example, "ABXC" against "A*C" matches A and records
  // the star with the name at B. It then fails C against B and X, retries from C and matches.
  while (*n) {
    if (p < pEnd && *p == '*') {
      while (p < pEnd && *p == '*') ++p;
      // Trailing stars match whatever is left of the name.
      if (p == pEnd) return true;
      pStarNext = p;
      pRestart = n;
      continue;
    }
    if (p < pEnd && upper(*p) == upper(*n)) {
      ++p;
      ++n;
      continue;
    }
    if (!pStarNext) return false;
    // Let the last star take one more character and try again from there.
    n = ++pRestart;
    p = pStarNext;
  }
  while (p < pEnd && *p == '*') ++p;
  return p == pEnd;
}

std::uint32_t PatternIndex::patternId(std::string_view sPattern) {
  std::string sKey = upperText(sPattern);
  // Patterns differing only in case share one id and one entry, so a single match reports every
  // rule that uses any of them.
  auto [it, bNew] = m_mByText.emplace(sKey, static_cast<std::uint32_t>(m_vPatterns.size()));
  if (!bNew) return it->second;
  const std::uint32_t nId = it->second;
  m_vPatterns.push_back(Pattern{std::string(sPattern), {}});
  const std::size_t nFirst = sKey.find('*');
  if (nFirst == std::string::npos) {
    m_mExact.emplace(std::move(sKey), nId);
    return nId;
  }
  const std::size_t nLast = sKey.rfind('*');
  const std::size_t nPrefix = nFirst, nSuffix = sKey.size() - nLast - 1;
  if (nPrefix == 0 && nSuffix == 0) {
    m_vAlways.push_back(nId);
  } else if (nPrefix >= nSuffix) {
    std::uint32_t nNode = 0;
    for (std::size_t i = 0; i < nPrefix; ++i) nNode = child(m_vPrefix, nNode, static_cast<unsigned char>(sKey[i]));
    m_vPrefix[nNode].vPatterns.push_back(nId);
  } else {
    std::uint32_t nNode = 0;
    for (std::size_t i = 0; i < nSuffix; ++i)
      nNode = child(m_vSuffix, nNode, static_cast<unsigned char>(sKey[sKey.size() - 1 - i]));
    m_vSuffix[nNode].vPatterns.push_back(nId);
  }
  return nId;
}

std::uint32_t PatternIndex::child(std::vector<Node>& vTree, std::uint32_t nNode, unsigned char c) {
  if (const std::uint32_t n = findChild(vTree, nNode, c)) return n;
  const auto nNew = static_cast<std::uint32_t>(vTree.size());
  vTree.emplace_back();
  // vTree is indexed again after emplace_back, which may have moved its nodes.
  vTree[nNode].vChildren.emplace_back(c, nNew);
  return nNew;
}

std::uint32_t PatternIndex::findChild(const std::vector<Node>& vTree, std::uint32_t nNode, unsigned char c) {
  for (const auto& [ch, n] : vTree[nNode].vChildren)
    if (ch == c) return n;
  return 0;  // the root is never a child
}

void PatternIndex::add(std::string_view sPattern, std::uint32_t nRule, RuleSide side) {
  // Each use packs rule and side into one number: rule 5 on the To side is stored as 11, which
  // report turns back into bit 5 of TO.
  m_vPatterns[patternId(sPattern)].vUses.push_back(nRule * 2 + static_cast<std::uint32_t>(side));
}

void PatternIndex::report(const Pattern& p, RuleBits& from, RuleBits& to) const {
  for (std::uint32_t nUse : p.vUses) (nUse & 1 ? to : from).set(nUse >> 1);
}

void PatternIndex::match(std::string_view sName, RuleBits& from, RuleBits& to) const {
  // Names are NUL-terminated for the matcher; a names list entry already is.
  thread_local std::string t_sName;
  t_sName.assign(sName);
  const char* pName = t_sName.c_str();
  auto check = [&](std::uint32_t nId) {
    const Pattern& p = m_vPatterns[nId];
    if (MatchNamePattern(pName, p.sText.data(), p.sText.size())) report(p, from, to);
  };
  if (!m_mExact.empty()) {
    thread_local std::string t_sUpper;
    t_sUpper.resize(sName.size());
    for (std::size_t i = 0; i < sName.size(); ++i)
      t_sUpper[i] = static_cast<char>(upper(static_cast<unsigned char>(sName[i])));
    const auto it = m_mExact.find(t_sUpper);
    if (it != m_mExact.end()) report(m_vPatterns[it->second], from, to);
  }
  std::uint32_t nNode = 0;
  // After i + 1 bytes, the node holds the patterns whose literal prefix is exactly those bytes;
  // the rest of each pattern still has to match, hence check. The walk stops at the first byte
  // with no child, since no longer prefix can then exist.
  for (std::size_t i = 0; i < sName.size(); ++i) {
    nNode = findChild(m_vPrefix, nNode, upper(static_cast<unsigned char>(sName[i])));
    if (!nNode) break;
    for (std::uint32_t nId : m_vPrefix[nNode].vPatterns) check(nId);
  }
  nNode = 0;
  // The same walk runs from the last byte backwards through the reversed suffixes.
  for (std::size_t i = sName.size(); i-- > 0;) {
    nNode = findChild(m_vSuffix, nNode, upper(static_cast<unsigned char>(sName[i])));
    if (!nNode) break;
    for (std::uint32_t nId : m_vSuffix[nNode].vPatterns) check(nId);
  }
  for (std::uint32_t nId : m_vAlways) check(nId);
}

}  // namespace chatwarden
