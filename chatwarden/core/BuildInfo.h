// Identity of this build of the chat logging plug-in.
#pragma once

#include <cstdint>

namespace chatwarden {

inline constexpr const char* kProductName = "Velkora Parlantis Sametime plugin";
inline constexpr const char* kProductVersion = "5.6.5";
inline constexpr const char* kLibVersion = "9.5.6.5";
inline constexpr const char* kDirType = "Lotus Domino";

// "Mmm DD YYYY" with a two-digit day, and "HH:MM:SS".
const char* buildDate();
const char* buildTime();

}  // namespace chatwarden
