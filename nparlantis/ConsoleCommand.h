// Reading the text of a console message sent with "tell parlantis ...".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nparlantis {

// The words of MESSAGE: runs of characters between blanks (space, tab, CR,
// LF). The message ends at its first NUL, as a C string would.
std::vector<std::string> splitWords(std::string_view sMessage);

// WORD as a decimal number the way the console reads an interval: an
// optional sign, then digits up to the first other character; no digits
// give 0. Values beyond the 32-bit range saturate at its ends.
std::int32_t parseInterval(std::string_view sWord);

// ASCII lower case, for comparing command words without regard to case.
std::string lowerWord(std::string_view sWord);

}  // namespace nparlantis
