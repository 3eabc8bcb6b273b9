// Printable names of the host's entity types, as the transcripts and the
// trace show them.
#pragma once

#include <cstdint>

#include "stdda_cl.h"

namespace chatwarden {

// "User", "Section", "Activity", "Session", or "Unknown" for any other value.
inline const char* entityTypeName(std::int32_t nType) {
  switch (nType) {
    case ST_DDA_ENTITY_USER: return "User";
    case ST_DDA_ENTITY_SECTION: return "Section";
    case ST_DDA_ENTITY_ACTIVITY: return "Activity";
    case ST_DDA_ENTITY_SESSION: return "Session";
    default: return "Unknown";
  }
}

}  // namespace chatwarden
