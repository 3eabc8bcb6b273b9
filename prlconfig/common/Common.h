// What the settings dialog and the installer share: the product title,
// the settings keys, message templates with numbered placeholders and the
// version of the installed Sametime server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {
class IRegistry;
}

namespace prlconfig {

// Caption of the window and of every message box.
inline constexpr std::string_view kProductTitle = "Velkora Parlantis 5.6.5";

// HKEY_LOCAL_MACHINE keys.
inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Parlantis\\Server";
inline constexpr std::string_view kSametimeKey = "SOFTWARE\\Lotus\\Sametime\\Community Server";

// Fills the placeholders "%s1" to "%s7" (letters in any case) of TEMPLATE
// with the arguments. The arguments up to the last non-empty one are joined
// with "|" and split again, so an argument holding "|" counts as several;
// placeholders past the last non-empty argument stay as they are, and with
// no argument at all "%s1" becomes one blank. Each placeholder number is
// replaced in turn over the text so far, so a replacement that holds a later
// placeholder is itself replaced.
std::string sprintf(std::string_view sTemplate, std::string_view s1 = {}, std::string_view s2 = {},
                    std::string_view s3 = {}, std::string_view s4 = {}, std::string_view s5 = {},
                    std::string_view s6 = {}, std::string_view s7 = {});

// The installed Sametime server's version.
struct SametimeVersionInfo {
  std::string SametimeVersion;  // as read, untrimmed
  std::int16_t SametimeMajor = 0;
  std::int16_t SametimeMinor = 0;
  std::int16_t SametimeRevision = 0;
  std::int16_t SametimeBuild = 0;
  // Releases before 8.5.2 still have the ST Places service.
  bool HasPlacesService = true;
};

// Reads the value Version of kSametimeKey. Raises ToolError (source
// "GetSametimeVersion"): vbObjectError + 513 when the value is missing or
// blank; kErrTypeMismatch or kErrOverflow when one of the first four
// components is not a 16-bit decimal number. A version of five or more
// components keeps its text and sets no component.
SametimeVersionInfo GetSametimeVersion(win::IRegistry& reg);

// TEXT without leading and trailing blanks (spaces only, as the tool trims).
std::string trimBlanks(std::string_view sText);

// TEXT as a decimal integer (blanks around it and a sign allowed); false
// for an empty text, other characters, or a number beyond 32 bits.
bool parseDecimal(std::string_view sText, std::int64_t& nValue);

}  // namespace prlconfig
