// When this build of the server task was made.
#pragma once

namespace nparlantis {

// "Mmm DD YYYY HH:MM:SS" (two-digit day), as the "version" command shows it.
const char* buildStamp();

}  // namespace nparlantis
