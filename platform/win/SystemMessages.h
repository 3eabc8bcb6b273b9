// The system's message texts for Windows error codes, as a program reads
// them from the system message table (inserts left as they are, default
// language). Only the stand-ins' codes have texts here.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The text for CODE with its trailing CR LF, as the system gives it; empty
// when the system has no message for the code.
std::string systemMessageText(std::uint32_t nCode);

}  // namespace win
