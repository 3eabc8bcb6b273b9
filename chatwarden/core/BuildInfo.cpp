/*
 * Supplies the build's compile date, converted at compile time from __DATE__, and its compile
 * time.
 */
#include "core/BuildInfo.h"
#include "TimeFormat.h"

namespace chatwarden {
namespace {

constexpr logformat::BuildDate kBuildDate(__DATE__);

}  // namespace

const char* buildDate() { return kBuildDate.a; }
const char* buildTime() { return __TIME__; }

}  // namespace chatwarden
