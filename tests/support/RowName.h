// Names the rows of a parameterised test, so that a failure names its row.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "win/FileSystem.h"

namespace testsupport {

// TEXT as a test name: its words in camel case, anything but letters and
// digits dropped ("write fails" becomes "WriteFails").
inline std::string camelCaseName(const char* pText) {
  std::string sName;
  bool bUpper = true;
  for (const char* p = pText; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c)) {
      bUpper = true;
      continue;
    }
    sName += bUpper ? static_cast<char>(std::toupper(c)) : *p;
    bUpper = false;
  }
  return sName;
}

// A row named by its pName member.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return camelCaseName(row.param.pName);
  }
};

// A row that is a step of the file layer, named after the step ("SyncFolder").
struct FileOpName {
  std::string operator()(const ::testing::TestParamInfo<win::FileOp>& row) const {
    return camelCaseName(win::fileOpName(row.param));
  }
};

}  // namespace testsupport
