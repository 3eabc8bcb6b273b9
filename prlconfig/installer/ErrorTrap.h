// The installer procedures' error trap: whatever fails inside a procedure
// leaves it as a ToolError whose description is the innermost message.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "common/ToolError.h"
#include "dominoobjects/DominoObjects.h"

namespace prlconfig {

// Number of the errors a procedure raises with a message of its own.
inline constexpr std::int32_t kErrInstaller = vbObjectError + 513;
inline constexpr std::int32_t kErrOutOfMemory = 7;
inline constexpr std::int32_t kErrInvalidCall = 5;

[[noreturn]] inline void raise(const char* pSource, std::string sMessage) {
  throw ToolError(kErrInstaller, pSource, std::move(sMessage));
}

// Runs BODY; an error of the installer passes on unchanged, a platform
// error becomes a ToolError of SOURCE with the platform's text.
template <class Body>
auto trapped(const char* pSource, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const ToolError&) {
    throw;
  } catch (const domino::DominoError& e) {
    throw ToolError(e.code(), pSource, e.what());
  } catch (const std::bad_alloc&) {
    throw ToolError(kErrOutOfMemory, pSource, "Out of memory");
  } catch (const std::exception& e) {
    throw ToolError(kErrInstaller, pSource, e.what());
  }
}

}  // namespace prlconfig
