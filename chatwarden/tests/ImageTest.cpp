// Images sent in chats: recognition, type, numbering, the saved file and
// its record in the XML transcript.
#include "PluginFixture.h"
#include "RowName.h"

namespace chatwarden::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The plug-in names the first chat's files with this stem; images add _N and an extension, and the
// transcript adds .active_xml.
constexpr const char* kStem = "prl5_00000000-0000-4000-8000-000000000001";

// An image data message as the host passes it: 13 header bytes, then the image.
std::vector<unsigned char> imageMessage(const std::string& sImage, const char* pData = "data",
                                        const char* pImage = "image") {
  // The header is 2 + 4 + 2 + 5 = 13 bytes; passing other texts for the two markers (for example
  // "Data") yields a header that is not recognised.
  std::string s = "..";
  s += pData;
  s += "..";
  s += pImage;
  s += sImage;
  return std::vector<unsigned char>(s.begin(), s.end());
}

class ImageTest : public PluginFixture {
 protected:
  // An ASSERT failing inside this helper returns only from the helper, so callers keep running
  // with the session possibly not started.
  void startChat(std::uint32_t nFormat) {
    startActive(nFormat);
    ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  }
  std::int32_t send(const std::vector<unsigned char>& v, std::uint32_t nType = ST_DDA_DATA_TYPE_IMAGE,
                    std::uint32_t nSubType = 0, const char* pSession = "s1") {
    // No entity and no server-message output are passed: only the data and its type matter to
    // images.
    return stDdaClSessionDataMsg(pSession, nullptr, nType, nSubType, static_cast<std::uint32_t>(v.size()), v.data(),
                                 nullptr);
  }
};

TEST_F(ImageTest, TypeFromTheFirstBytesNamesTheFile) {
  struct Case {
    std::string sImage;
    const char* pExtension;
    const char* pTrace;
  };
  const Case aCases[] = {
      {"Z", "img", "->ERROR: Image header too small, unable to determine image type."},
      {"GIF", "img", "->ERROR: Image header too small, unable to determine image type."},
      {"GIF89a....", "gif", "->Image type is GIF"},
      {"\xFF\xD8\xFF\xE0rest", "jpg", "->Image type is JPEG"},
      {"\x89PNG\r\n\x1a\n", "png", "->Image type is PNG"},
      {"BM6....", "img", "->WARNING: Image type is UNKNOWN"},
  };
  startChat(LOG_FORMAT_XML);
  // Every saved image takes the next number, even one whose type is unknown and saved as .img.
  unsigned nNumber = 0;
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pExtension + std::string(" ") + c.pTrace);
    ASSERT_EQ(send(imageMessage(c.sImage)), ST_DDA_API_OK);
    const std::string sName = std::string(kStem) + "_" + std::to_string(++nNumber) + "." + c.pExtension;
    // The saved file holds only the bytes after the 13-byte header.
    EXPECT_EQ(logFile(sName), c.sImage);
    EXPECT_TRUE(traced(c.pTrace));
    // Each image gets its own record in the XML transcript, giving the file's name and its size in
    // bytes.
    EXPECT_THAT(logFile(std::string(kStem) + ".active_xml"),
                HasSubstr("<ibm:image file=\"" + sName + "\" size=\"" + std::to_string(c.sImage.size()) + "\"/>\r\n"));
  }
  // The fifth case, the PNG signature, is 8 bytes and got number 5.
  EXPECT_TRUE(traced("->Wrote 8 image bytes to '" + (dir / "logs/") + kStem + "_5.png' (s1)"));
}

TEST_F(ImageTest, OnlyImageDataMessagesAreSaved) {
  startChat(LOG_FORMAT_XML);
  const std::string sPng = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* pName;
    std::vector<unsigned char> vData;
    std::uint32_t nType, nSubType;
  };
  // Each of these is refused: sub-type 1, another data type, a marker with a capital letter, and a
  // header with no image after it.
  const Case aCases[] = {
      {"sub-type 1", imageMessage(sPng), ST_DDA_DATA_TYPE_IMAGE, 1},
      {"other data type", imageMessage(sPng), 0x6A38, 0},
      {"'Data' marker", imageMessage(sPng, "Data"), ST_DDA_DATA_TYPE_IMAGE, 0},
      {"'Image' marker", imageMessage(sPng, "data", "Image"), ST_DDA_DATA_TYPE_IMAGE, 0},
      {"header only", imageMessage(""), ST_DDA_DATA_TYPE_IMAGE, 0},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    EXPECT_EQ(send(c.vData, c.nType, c.nSubType), ST_DDA_API_OK);
  }
  EXPECT_THAT(logFiles(), ElementsAre(std::string(kStem) + ".active_xml"));
  EXPECT_FALSE(traced("...->Image found!"));
}

TEST_F(ImageTest, NumberIsUsedUpByAFailedSave) {
  startChat(LOG_FORMAT_XML);
  // The first open of the _1.gif file fails with ENOSPC.
  machine.files.failCall(win::FileOp::Open, 1, ENOSPC, "_1.gif");
  EXPECT_EQ(send(imageMessage("GIF89a....")), ST_DDA_API_LOG_FILE_ERROR);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
  EXPECT_STREQ(m_aMessage, "Velkora Parlantis FATAL ERROR: Unable to save image for session 's1'.");
  EXPECT_TRUE(traced("->ERROR: Unable to create image file '" + (dir / "logs/") + kStem +
                     "_1.gif': No space left on device (s1)"));
  // The failed save used up number 1, so the next image is saved as _2.
  EXPECT_EQ(send(imageMessage("GIF89a....")), ST_DDA_API_OK);
  EXPECT_THAT(logFiles(), ElementsAre(std::string(kStem) + ".active_xml", std::string(kStem) + "_2.gif"));
}

// A step after the image file's name was taken fails: the trace names it.
struct FailingImageStep {
  const char* pName;
  win::FileOp op;
  const char* pFile;   // the file whose call fails
  const char* pTrace;  // {image} and {xml} stand for the two files' paths
};

// Gives every row of kFailingImageSteps its own ImageTest instance.
class FailingImageStepTest : public ImageTest, public ::testing::WithParamInterface<FailingImageStep> {};

TEST_P(FailingImageStepTest, IsNamedInTheTrace) {
  const FailingImageStep& c = GetParam();
  std::string sTrace = c.pTrace;
  // Replaces a placeholder with the full path of the file in the log folder; a text without that
  // placeholder is left as it is.
  const auto fill = [&](const std::string& sMark, const std::string& sSuffix) {
    if (const auto n = sTrace.find(sMark); n != std::string::npos)
      sTrace.replace(n, sMark.size(), dir / ("logs/" + std::string(kStem) + sSuffix));
  };
  fill("{image}", "_1.gif");
  fill("{xml}", ".active_xml");
  startChat(LOG_FORMAT_XML);
  machine.files.failCall(c.op, 1, EIO, c.pFile);
  // Clears the debug output first, so only the lines written by the failing send are matched.
  machine.debug.clear();
  EXPECT_EQ(send(imageMessage("GIF89a....")), ST_DDA_API_LOG_FILE_ERROR);
  EXPECT_THAT(machine.debug.lines(), Contains(sTrace));
}

const FailingImageStep kFailingImageSteps[] = {
    {"ImageWrite", win::FileOp::Write, "_1.gif",
     "->ERROR: Unable to write image buffer to '{image}': Input/output error (s1)"},
    {"ImageClose", win::FileOp::Close, "_1.gif", "->ERROR: Unable to close image file '{image}': Input/output error (s1)"},
    {"RecordWrite", win::FileOp::Write, ".active_xml",
     "->ERROR: Unable to write image tag to '{xml}': Input/output error (s1)"},
    {"RecordClose", win::FileOp::Close, ".active_xml", "->ERROR: Unable to close file '{xml}': Input/output error (s1)"},
};
INSTANTIATE_TEST_SUITE_P(Images, FailingImageStepTest, ::testing::ValuesIn(kFailingImageSteps), testsupport::RowName());

// Links planted under the names of a chat's files: the image replaces its
// link, the active transcript refuses to append through one; the files the
// links point to are never touched.
TEST_F(ImageTest, PlantedLinksNeverLeadTheWritesElsewhere) {
  const std::string sTarget = dir / "precious";
  testsupport::writeFile(sTarget, "keep me");
  const std::string sLogs = dir / "logs/";
  // The link is planted before the chat starts, under the name the first image will get.
  std::filesystem::create_symlink(sTarget, sLogs + kStem + "_1.gif");
  startChat(LOG_FORMAT_XML);
  ASSERT_EQ(send(imageMessage("GIF89a....")), ST_DDA_API_OK);
  // Saving the image replaced the link with a regular file instead of writing through it.
  EXPECT_FALSE(std::filesystem::is_symlink(sLogs + kStem + "_1.gif"));
  EXPECT_EQ(testsupport::readFile(sLogs + kStem + "_1.gif"), "GIF89a....");

  // The active file's name turns into a link while the chat runs.
  std::filesystem::rename(sLogs + kStem + ".active_xml", dir / "moved.xml");
  std::filesystem::create_symlink(sTarget, sLogs + kStem + ".active_xml");
  const ChatEntity alice = entity("CN=Alice/O=Acme");
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 2, "hi", nullptr), ST_DDA_API_LOG_FILE_ERROR);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
  EXPECT_TRUE(traced("->ERROR: Unable to open '" + sLogs + kStem + ".active_xml': Too many levels of symbolic links (s1)"));
  // The link's target keeps its content through both writes.
  EXPECT_EQ(testsupport::readFile(sTarget), "keep me");
}

TEST_F(ImageTest, PlainTextOnlyStillSavesTheImage) {
  startChat(LOG_FORMAT_TXT);
  ASSERT_EQ(send(imageMessage("GIF89a....")), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  // Plain text alone keeps no XML record, and after the chat ends no transcript file is left, only
  // the image.
  EXPECT_THAT(logFiles(), ElementsAre(std::string(kStem) + "_1.gif"));
}

TEST_F(ImageTest, ChatWithOnlyAnImageKeepsTheImageAndDropsItsTranscript) {
  startChat(LOG_FORMAT_TXT | LOG_FORMAT_XML);
  ASSERT_EQ(send(imageMessage("\xFF\xD8\xFF\xE0rest")), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  // After the end only the image remains, because the chat had no text and its transcripts are
  // dropped.
  EXPECT_THAT(logFiles(), ElementsAre(std::string(kStem) + "_1.jpg"));
}

TEST_F(ImageTest, ImageForAnUnknownSessionIsReported) {
  startChat(LOG_FORMAT_XML);
  EXPECT_EQ(send(imageMessage("GIF89a...."), ST_DDA_DATA_TYPE_IMAGE, ST_DDA_DATA_SUBTYPE_IMAGE, "nope"), ST_DDA_API_SESSION_NOT_FOUND);
  EXPECT_STREQ(m_aMessage, "Velkora Parlantis ERROR: Session 'nope' doesn't exist.");
  // An unknown session is only an error, not fatal.
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_ERROR);
}

}  // namespace
}  // namespace chatwarden::test
