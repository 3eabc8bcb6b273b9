// Errors of the configuration tool travel upward as objects with a number,
// a source (the procedure that raised or passed it on) and a description,
// which is what the administrator finally reads in a message box.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace prlconfig {

// The first error number reserved for applications (0x80040000).
inline constexpr std::int32_t vbObjectError = static_cast<std::int32_t>(0x80040000u);

// Numbers of the run-time errors the tool raises itself.
inline constexpr std::int32_t kErrOverflow = 6;
inline constexpr std::int32_t kErrTypeMismatch = 13;
inline constexpr std::int32_t kErrInvalidPropertyValue = 380;

class ToolError : public std::exception {
 public:
  ToolError(std::int32_t nNumber, std::string sSource, std::string sDescription)
      : m_nNumber(nNumber), m_sSource(std::move(sSource)), m_sDescription(std::move(sDescription)) {}

  std::int32_t number() const { return m_nNumber; }
  const std::string& source() const { return m_sSource; }
  const std::string& description() const { return m_sDescription; }
  const char* what() const noexcept override { return m_sDescription.c_str(); }

  // The same error passed on by SOURCE (number and description kept).
  ToolError raisedBy(std::string sSource) const { return ToolError(m_nNumber, std::move(sSource), m_sDescription); }

 private:
  std::int32_t m_nNumber;
  std::string m_sSource;
  std::string m_sDescription;
};

}  // namespace prlconfig
