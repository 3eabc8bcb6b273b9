/*
 * Recognises image data messages by their data type, sub-type and two text markers in the header.
 * It then tells GIF, JPEG and PNG apart by the signature bytes that follow the header. Both
 * functions only read the buffer and report through the trace.
 */
#include "core/ImageMessage.h"

#include <cstring>

#include "stdda_cl.h"

namespace chatwarden {

bool isImageMessage(ITrace& trace, std::uint32_t nDataType, std::uint32_t nSubType, std::uint32_t nLen,
                    const unsigned char* pData) {
  // The length must exceed the header, so at least one image byte follows it.
  if (nDataType != ST_DDA_DATA_TYPE_IMAGE || nSubType != ST_DDA_DATA_SUBTYPE_IMAGE || nLen <= ST_DDA_IMAGE_HEADER_SIZE || !pData) return false;
  if (std::memcmp(pData + 2, "data", 4) != 0 || std::memcmp(pData + 8, "image", 5) != 0) return false;
  trace.traceMessage("...->Image found!");
  return true;
}

int getImageType(ITrace& trace, std::uint32_t nLen, const unsigned char* pData) {
  trace.traceMessage("..+ChatResource::getImageType()");
  int nType = 0;
  // Only lengths of 17 bytes or more are examined; shorter input returns 0.
  if (nLen <= 16) {
    trace.traceMessage("->ERROR: Image header too small, unable to determine image type.");
  } else {
    // Up to four signature bytes right after the header decide the type.
    const unsigned char* p = pData + ST_DDA_IMAGE_HEADER_SIZE;
    if (p[0] == 'G' && p[1] == 'I' && p[2] == 'F') {
      nType = 1;
      trace.traceMessage("->Image type is GIF");
    } else if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
      nType = 2;
      trace.traceMessage("->Image type is JPEG");
    } else if (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') {
      nType = 3;
      trace.traceMessage("->Image type is PNG");
    } else {
      trace.traceMessage("->WARNING: Image type is UNKNOWN");
    }
  }
  trace.traceMessage("..-ChatResource::getImageType()");
  return nType;
}

}  // namespace chatwarden
