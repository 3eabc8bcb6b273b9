#include "BuildInfo.h"

namespace nparlantis {

namespace {
// __DATE__ pads a one-digit day with a blank ("Dec  1 2026"); the stamp
// shows it with a zero.
struct Stamp {
  char a[21];
  constexpr Stamp(const char* pDate, const char* pTime) : a{} {
    for (int i = 0; i < 11; ++i) a[i] = pDate[i];
    if (a[4] == ' ') a[4] = '0';
    a[11] = ' ';
    for (int i = 0; i < 8; ++i) a[12 + i] = pTime[i];
    a[20] = '\0';
  }
};
constexpr Stamp kStamp(__DATE__, __TIME__);
}  // namespace

const char* buildStamp() { return kStamp.a; }

}  // namespace nparlantis
