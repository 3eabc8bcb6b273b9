// Image data messages as the server passes them: a 13-byte header ("data"
// at offset 2, "image" at offset 8) followed by the image's bytes.
#pragma once

#include <cstdint>

#include "core/Trace.h"

namespace chatwarden {

// Data type ST_DDA_DATA_TYPE_IMAGE, sub-type ST_DDA_DATA_SUBTYPE_IMAGE, both
// markers, and at least one byte of image.
bool isImageMessage(ITrace& trace, std::uint32_t nDataType, std::uint32_t nSubType, std::uint32_t nLen,
                    const unsigned char* pData);
// 1 GIF, 2 JPEG, 3 PNG, 0 unknown (or too short to tell), from the bytes
// after the header.
int getImageType(ITrace& trace, std::uint32_t nLen, const unsigned char* pData);

}  // namespace chatwarden
