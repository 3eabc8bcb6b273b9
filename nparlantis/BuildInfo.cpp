/*
 * Joins a text that logformat::BuildDate makes from the compile date with the compile time, once;
 * every call returns that same stored text.
 */
#include "BuildInfo.h"

#include <string>

#include "TimeFormat.h"

namespace nparlantis {

const char* buildStamp() {
  static const logformat::BuildDate kDate(__DATE__);
  static const std::string sStamp = std::string(kDate.a) + " " + __TIME__;
  return sStamp.c_str();
}

}  // namespace nparlantis
