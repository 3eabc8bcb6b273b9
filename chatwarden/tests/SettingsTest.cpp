// Reading the plug-in's settings at load: how each value's data is taken,
// what missing or odd data means, and the log folder.
#include <functional>

#include "PluginFixture.h"
#include "RowName.h"

namespace chatwarden {

// Found by GoogleTest through the type's namespace, so a failed comparison
// prints the settings.
void PrintTo(const PluginSettings& s, std::ostream* pOut) {
  *pOut << "{trace " << s.traceEnabled << ", enabled " << s.logFileEnabled << ", encrypt " << s.encryptContent
        << ", images " << s.captureImages << ", format " << s.logFileFormat << ", interval " << s.flushIntervalSecs
        << "s}";
}

namespace test {
namespace {

class SettingsTest : public PluginFixture {};

// Each int is narrowed to one byte, so callers pass values from 0 to 255.
std::vector<std::uint8_t> bytes(std::initializer_list<int> l) {
  std::vector<std::uint8_t> v;
  for (int n : l) v.push_back(static_cast<std::uint8_t>(n));
  return v;
}

// One stored value and the settings the plug-in reads from it; everything
// not stored keeps its default.
struct StoredValue {
  const char* pName;
  std::function<void(testsupport::MemoryRegistry&)> store;
  // The whole settings the load must produce, compared at once.
  PluginSettings expected;
};

std::function<void(testsupport::MemoryRegistry&)> dword(const char* pName, std::uint32_t n) {
  return [=](testsupport::MemoryRegistry& r) { r.setValue(kSettingsKey, win::RegValue::dword(pName, n)); };
}
std::function<void(testsupport::MemoryRegistry&)> text(const char* pName, const char* pText) {
  return [=](testsupport::MemoryRegistry& r) { r.setValue(kSettingsKey, win::RegValue::text(pName, pText)); };
}
// Stores bytes under any value type, which lets a test give a value the wrong type or size.
std::function<void(testsupport::MemoryRegistry&)> raw(const char* pName, std::uint32_t nType,
                                                      std::vector<std::uint8_t> v) {
  return [=](testsupport::MemoryRegistry& r) { r.setRaw(kSettingsKey, pName, nType, v); };
}
// Starts from default settings, so each row states only what differs.
PluginSettings defaultsWith(const std::function<void(PluginSettings&)>& change) {
  PluginSettings s;
  change(s);
  return s;
}

class StoredValueTest : public PluginFixture, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(StoredValueTest, IsInterpretedAsStored) {
  // The key exists in every row, so "NothingStored" tests an empty key and not a missing one.
  machine.registry.createKey(kSettingsKey);
  GetParam().store(machine.registry);
  load();
  // Compares every field, so a stray change elsewhere fails the row too.
  EXPECT_EQ(plugin().settings(), GetParam().expected);
}

// LogFileEnabled counts only as a number equal to 1, and a two-byte binary 01 00 reads as 1;
// encryption counts only as the text "1"; image capture is on by default and stays on with 0; the
// interval is in minutes, so 5 gives 300 seconds, and 0xFFFFFFFF minutes is capped at the largest
// signed 32-bit count of seconds.
const StoredValue kStoredValues[] = {
    {"Enabled1", dword("LogFileEnabled", 1), defaultsWith([](auto& s) { s.logFileEnabled = true; })},
    {"Enabled2StaysOff", dword("LogFileEnabled", 2), {}},
    {"EnabledAsText1StaysOff", text("LogFileEnabled", "1"), {}},
    {"EnabledAsTwoBytes0100Is1", raw("LogFileEnabled", win::REG_BINARY, bytes({1, 0})),
     defaultsWith([](auto& s) { s.logFileEnabled = true; })},
    {"EnabledLargerThan4BytesIsUnreadable", raw("LogFileEnabled", win::REG_BINARY, bytes({1, 0, 0, 0, 0})), {}},
    {"Encrypt1", text("LogFileEncrypt", "1"), defaultsWith([](auto& s) { s.encryptContent = true; })},
    {"Encrypt0", text("LogFileEncrypt", "0"), {}},
    {"Encrypt10IsTooLong", text("LogFileEncrypt", "10"), {}},
    {"EncryptEmpty", text("LogFileEncrypt", ""), {}},
    {"EncryptAsNumber1", dword("LogFileEncrypt", 1), {}},
    {"CaptureImages0StaysOn", dword("LogFileCaptureImages", 0), {}},
    {"Format3IsBoth", dword("LogFileFormat", 3), defaultsWith([](auto& s) { s.logFileFormat = 3; })},
    {"Format0IsNone", dword("LogFileFormat", 0), {}},
    {"Interval5Minutes", dword("LogFileInterval", 5), defaultsWith([](auto& s) { s.flushIntervalSecs = 300; })},
    {"IntervalBeyond32BitsOfSecondsIsCapped", dword("LogFileInterval", 0xFFFFFFFF),
     defaultsWith([](auto& s) { s.flushIntervalSecs = 0x7FFFFFFF; })},
    {"NothingStored", [](testsupport::MemoryRegistry&) {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Settings, StoredValueTest, ::testing::ValuesIn(kStoredValues),
                         testsupport::RowName());

// Without a key, logging is off and image capture is on, and the plug-in still starts and runs.
TEST_F(SettingsTest, MissingKeyGivesDefaultsAndStillLoads) {
  load();
  const PluginSettings& s = plugin().settings();
  EXPECT_FALSE(s.logFileEnabled);
  EXPECT_TRUE(s.captureImages);
  EXPECT_EQ(init(), ST_DDA_API_OK);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_RUNNING);
}

// Each value is read inside its own bracketing trace pair, in a fixed order, and the session table
// is made last.
TEST_F(SettingsTest, ReadingsAreTracedInLoadOrder) {
  configureActive();
  // The trace shows the interval already in seconds, so 5 appears as '300'.
  setDword("LogFileInterval", 5);
  load();
  const std::string sKey = "...->Software\\Parlantis\\Server\\";
  EXPECT_EQ(traceMessages(), (std::vector<std::string>{
                                 "..+ChatResource::isLogFileEnabled()",
                                 sKey + "LogFileEnabled = '1'",
                                 "..-ChatResource::isLogFileEnabled()",
                                 "..+ChatResource::isEncryptionEnabled()",
                                 sKey + "LogFileEncrypt = '0'",
                                 "..-ChatResource::isEncryptionEnabled()",
                                 "..+ChatResource::isImageCaptureEnabled()",
                                 sKey + "LogFileCaptureImages = '1'",
                                 "..-ChatResource::isImageCaptureEnabled()",
                                 "..+ChatResource::getLogFileFormat()",
                                 sKey + "LogFileFormat = '2'",
                                 "..-ChatResource::getLogFileFormat()",
                                 "..+ChatResource::getXMLFlushIntervalSecs()",
                                 sKey + "LogFileInterval = '300'",
                                 "..-ChatResource::getXMLFlushIntervalSecs()",
                                 "ChatSessionTable::ChatSessionTable()",
                             }));
}

TEST_F(SettingsTest, LogFolderEndsWithExactlyOneSlash) {
  // The path is tried with and without a trailing slash; both end up with exactly one.
  for (const std::string& sStored : {dir / "logs", dir / "logs/"}) {
    SCOPED_TRACE(sStored);
    configureActive();
    setText("LogFileFolderPath", sStored);
    load();
    ASSERT_EQ(init(), ST_DDA_API_OK);
    EXPECT_EQ(plugin().logFolderPath(), dir / "logs/");
    // The trace shows the value as stored, before the slash is added.
    EXPECT_TRUE(traced("...->Software\\Parlantis\\Server\\LogFileFolderPath = '" + sStored + "'"));
  }
}

TEST_F(SettingsTest, EmptyMissingOrOverlongLogFolderFailsInitialisation) {
  struct Case {
    const char* pName;
    std::function<void()> setup;
  };
  // A missing value, an empty one or one of 256 characters all fail Init the same way.
  const Case aCases[] = {
      {"missing", [&] { machine.registry.deleteValue(kSettingsKey, "LogFileFolderPath"); }},
      {"empty", [&] { setText("LogFileFolderPath", ""); }},
      {"256 characters", [&] { setText("LogFileFolderPath", "/" + std::string(255, 'a')); }},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    configureActive();
    c.setup();
    load();
    // Init fails, sets the fatal indicator and returns the fixed message below.
    EXPECT_EQ(init(), ST_DDA_API_INIT_FAILED);
    EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
    EXPECT_STREQ(m_aMessage, "Velkora Parlantis FATAL ERROR: Unable to get log folder path, terminating.");
  }
  // 255 characters are still a folder.
  setText("LogFileFolderPath", "/" + std::string(254, 'a'));
  load();
  EXPECT_EQ(init(), ST_DDA_API_OK);
  EXPECT_EQ(plugin().logFolderPath(), "/" + std::string(254, 'a') + "/");
}

}  // namespace
}  // namespace test
}  // namespace chatwarden
