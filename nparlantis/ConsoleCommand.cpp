/*
 * Reads the text of console messages. splitWords cuts a message into blank-separated words,
 * lowerWord lowers the first word so the command can be matched without regard to case, and
 * parseInterval reads the number that follows "interval". Only space, tab, CR and LF count as
 * blanks.
 */
#include "ConsoleCommand.h"

#include <algorithm>
#include <limits>

namespace nparlantis {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::vector<std::string> splitWords(std::string_view sMessage) {
  // With no NUL, find returns npos and substr keeps the whole message.
  sMessage = sMessage.substr(0, sMessage.find('\0'));
  std::vector<std::string> vWords;
  std::size_t i = 0;
  while (i < sMessage.size()) {
    while (i < sMessage.size() && isBlank(sMessage[i])) ++i;
    std::size_t nStart = i;
    while (i < sMessage.size() && !isBlank(sMessage[i])) ++i;
    if (i > nStart) vWords.emplace_back(sMessage.substr(nStart, i - nStart));
  }
  return vWords;
}

std::int32_t parseInterval(std::string_view sWord) {
  std::size_t i = 0;
  while (i < sWord.size() && isBlank(sWord[i])) ++i;
  bool bNegative = false;
  // Consumes the sign; a '+' leaves the value positive.
  if (i < sWord.size() && (sWord[i] == '+' || sWord[i] == '-')) bNegative = sWord[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t nValue = 0;
  // Each digit's result is capped at kMax+1, so a long run of digits cannot overflow the 64-bit
  // sum. The extra 1 lets "-99999999999" reach exactly -2147483648.
  for (; i < sWord.size() && sWord[i] >= '0' && sWord[i] <= '9'; ++i)
    nValue = std::min<std::int64_t>(nValue * 10 + (sWord[i] - '0'), kMax + 1);
  if (bNegative) return static_cast<std::int32_t>(-nValue);
  // Positive values are cut to kMax, so "99999999999" gives 2147483647.
  return static_cast<std::int32_t>(std::min(nValue, kMax));
}

std::string lowerWord(std::string_view sWord) {
  std::string s(sWord);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace nparlantis
