// Binary values as upper-case hexadecimal text (the key blob and the
// encrypted values of the XML log).
#pragma once

#include <cstddef>
#include <string>

#include "core/Trace.h"

namespace chatwarden {

// Appends N bytes as 2 x N upper-case hexadecimal characters. False when
// the memory for them cannot be had (nothing appended then).
bool Bin2ASCII(ITrace& trace, const unsigned char* pData, std::size_t nSize, std::string& sOut);

}  // namespace chatwarden
