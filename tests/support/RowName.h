// Names the rows of a parameterised test, so that a failure names its row.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "win/FileSystem.h"

namespace testsupport {

// A row named by its pName member (letters, digits and underscores).
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.pName;
  }
};

// A row that is a step of the file layer, named after the step in camel
// case ("SyncFolder").
struct FileOpName {
  std::string operator()(const ::testing::TestParamInfo<win::FileOp>& row) const {
    std::string sName;
    bool bUpper = true;
    for (const char* p = win::fileOpName(row.param); *p; ++p) {
      if (*p == ' ') {
        bUpper = true;
        continue;
      }
      sName += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
      bUpper = false;
    }
    return sName;
  }
};

}  // namespace testsupport
