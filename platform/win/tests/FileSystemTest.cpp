#include "FaultInjectingFileSystem.h"
#include "RowName.h"
#include "TestSupport.h"
#include "win/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

// Open, one write, durable close: the way every record is written. 0 or errno.
int appendText(IFileSystem& fs, const std::string& sPath, const std::string& sText) {
  return win::appendRecord(fs, sPath, sText).nErrno;
}

// Each test writes in a fresh folder of its own.
template <class Base = ::testing::Test>
class InTempFolder : public Base {
 protected:
  std::string path(const char* pName) const { return m_dir / pName; }

  testsupport::TempDir m_dir;
  const fs::path m_pathDir{m_dir.path()};
};
using FileSystemTest = InTempFolder<>;

TEST_F(FileSystemTest, AppendsCreateOwnerOnlyFilesAndRenameRemoveReportErrno) {
  IFileSystem& real = posixFileSystem();
  const std::string sLog = path("a.log");
  ASSERT_EQ(appendText(real, sLog, "one\r\n"), 0);
  ASSERT_EQ(appendText(real, sLog, "two\r\n"), 0);
  EXPECT_EQ(readFile(sLog), "one\r\ntwo\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(sLog.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, kPrivateFileMode & ~0022u);

  ASSERT_EQ(real.rename(sLog, path("b.log")), 0);
  EXPECT_EQ(readFile(path("b.log")), "one\r\ntwo\r\n");
  EXPECT_EQ(real.rename(sLog, path("c.log")), ENOENT);
  EXPECT_EQ(real.remove(path("b.log")), 0);
  EXPECT_EQ(real.remove(path("b.log")), ENOENT);
  EXPECT_EQ(appendText(real, path("no/such/folder.log"), "x"), ENOENT);
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
}

TEST_F(FileSystemTest, CopyReplacesTheTargetAndAFailedCopyLeavesNothingBehind) {
  IFileSystem& real = posixFileSystem();
  ASSERT_EQ(appendText(real, path("src"), std::string(100000, 'q')), 0);
  ASSERT_EQ(appendText(real, path("dst"), "old"), 0);
  ASSERT_EQ(real.copyFile(path("src"), path("dst"), kPrivateFileMode), 0);
  EXPECT_EQ(readFile(path("dst")), std::string(100000, 'q'));

  EXPECT_EQ(real.copyFile(path("missing"), path("dst2"), kPrivateFileMode), ENOENT);
  EXPECT_EQ(real.copyFile(path("src"), path("no/such/dst"), kPrivateFileMode), ENOENT);
  EXPECT_FALSE(fs::exists(path("dst2")));
  EXPECT_FALSE(fs::exists(path("dst2.part")));
  EXPECT_FALSE(fs::exists(path("dst.part")));
}

// Three records in a row through a layer that fails one kind of call:
// exactly the chosen calls fail, counted per kind.
struct ChosenCall {
  const char* pName;
  FileOp op;
  unsigned nNth;
  std::vector<int> vExpected;  // result of each of the three records
};

class FaultInjection : public InTempFolder<::testing::TestWithParam<ChosenCall>> {};

TEST_P(FaultInjection, FailsExactlyTheChosenCall) {
  const ChosenCall& c = GetParam();
  FaultInjectingFileSystem faulty(posixFileSystem());
  const int nErrno = c.op == FileOp::Open ? EACCES : c.op == FileOp::Write ? ENOSPC : EIO;
  faulty.failCall(c.op, c.nNth, nErrno);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(appendText(faulty, path("f.log"), "r"), c.vExpected[i]) << i;
  // A failed close costs one more open and close: the record is cut back
  // through a new descriptor.
  const auto nFailedCloses =
      c.op == FileOp::Close ? static_cast<unsigned>(std::count(c.vExpected.begin(), c.vExpected.end(), EIO)) : 0u;
  EXPECT_EQ(faulty.callCount(c.op), c.op == FileOp::Rename ? 0u : 3u + nFailedCloses);
  faulty.clearFaults();
  EXPECT_EQ(appendText(faulty, path("f.log"), "r"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ThreeRecords, FaultInjection,
    ::testing::Values(ChosenCall{"SecondOpen", FileOp::Open, 2, {0, EACCES, 0}},
                      ChosenCall{"FirstWrite", FileOp::Write, 1, {ENOSPC, 0, 0}},
                      ChosenCall{"ThirdClose", FileOp::Close, 3, {0, 0, EIO}},
                      ChosenCall{"EveryClose", FileOp::Close, 0, {EIO, EIO, EIO}},
                      ChosenCall{"RenameLeavesRecordsAlone", FileOp::Rename, 1, {0, 0, 0}}),
    testsupport::RowName());

TEST_F(FileSystemTest, AFailingCloseStillClosesAndAFailingRenameChangesNoName) {
  // A close that reports a failure has still released the descriptor.
  FaultInjectingFileSystem faulty(posixFileSystem());
  faulty.failCall(FileOp::Close, 1, EIO);
  int nFd = -1;
  ASSERT_EQ(faulty.createFile(path("g.log"), kPrivateFileMode, Existing::Fail, &nFd), 0);
  EXPECT_EQ(faulty.close(nFd), EIO);
  errno = 0;
  EXPECT_EQ(::fcntl(nFd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  // A failed rename leaves both names as they were.
  faulty.failCall(FileOp::Rename, 1, EXDEV);
  EXPECT_EQ(faulty.rename(path("g.log"), path("h.log")), EXDEV);
  EXPECT_TRUE(fs::exists(path("g.log")));
  EXPECT_FALSE(fs::exists(path("h.log")));
}

// A record whose write, sync or close fails is taken back out: the file
// returns to its length before the record and the next record follows on a
// clean boundary.
struct FailedStep {
  const char* pName;
  FileOp op;
  std::size_t nPartial;  // bytes a failing write gets out first
};

class FailedRecord : public InTempFolder<::testing::TestWithParam<FailedStep>> {};

TEST_P(FailedRecord, IsCutBackOutOfTheFile) {
  const FailedStep& c = GetParam();
  const std::string sRecord = "<ibm:im>second record</ibm:im>\r\n";
  const std::string sLog = path("cut.log");
  FaultInjectingFileSystem faulty(posixFileSystem());
  ASSERT_TRUE(win::appendRecord(faulty, sLog, "first\r\n").ok());
  faulty.failCall(c.op, 1, ENOSPC, "", c.nPartial);
  const RecordOutcome outcome = win::appendRecord(faulty, sLog, sRecord);
  EXPECT_EQ(outcome.failedStep, c.op);
  EXPECT_EQ(outcome.nErrno, ENOSPC);
  EXPECT_EQ(outcome.nCutBackErrno, 0);
  EXPECT_EQ(readFile(sLog), "first\r\n");
  faulty.clearFaults();
  ASSERT_TRUE(win::appendRecord(faulty, sLog, "third\r\n").ok());
  EXPECT_EQ(readFile(sLog), "first\r\nthird\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, FailedRecord,
    ::testing::Values(FailedStep{"WriteFailsAfterPartOfTheRecord", FileOp::Write, 7},
                      FailedStep{"WriteFailsAtOnce", FileOp::Write, 0}, FailedStep{"SyncFails", FileOp::Sync, 0},
                      FailedStep{"CloseFails", FileOp::Close, 0}),
    testsupport::RowName());

TEST_F(FileSystemTest, PiecesAreWrittenInOrderAsOneRecord) {
  std::string sBig(300000, 'b');
  std::vector<std::string> vParts = {"<head>", sBig, "]]]]><![CDATA[>", std::string(5, 'c'), "</tail>\r\n"};
  std::vector<ConstBuffer> vPieces;
  std::string sExpected;
  for (int nRound = 0; nRound < 20; ++nRound)  // more pieces than one gather call takes
    for (const auto& s : vParts) {
      vPieces.push_back({s.data(), s.size()});
      sExpected += s;
    }
  ASSERT_TRUE(win::appendRecord(posixFileSystem(), path("p.log"), vPieces.data(), vPieces.size()).ok());
  EXPECT_EQ(readFile(path("p.log")), sExpected);
}

// A link planted under a name the plug-ins write never sends the bytes to
// its target: appending fails, creating replaces the name.
TEST_F(FileSystemTest, LinksPlantedUnderAWrittenNameAreNeverFollowed) {
  IFileSystem& real = posixFileSystem();
  const std::string sTarget = path("precious");
  ASSERT_TRUE(win::appendRecord(real, sTarget, "keep me").ok());
  const auto plant = [&](const std::string& sLink) {
    fs::remove(sLink);
    fs::create_symlink(sTarget, sLink);
  };

  plant(path("chat.active_xml"));
  const RecordOutcome appended = win::appendRecord(real, path("chat.active_xml"), "<record/>");
  EXPECT_EQ(appended.failedStep, FileOp::Open);
  EXPECT_EQ(appended.nErrno, ELOOP);

  plant(path("chat_1.png"));
  const ConstBuffer image{"PNGDATA", 7};
  EXPECT_TRUE(writeNewFile(real, path("chat_1.png"), &image, 1, Existing::Replace).ok());
  EXPECT_FALSE(fs::is_symlink(path("chat_1.png")));
  EXPECT_EQ(readFile(path("chat_1.png")), "PNGDATA");

  plant(path("new.xml"));
  EXPECT_EQ(writeNewFile(real, path("new.xml"), &image, 1, Existing::Fail).nErrno, EEXIST);

  ASSERT_TRUE(win::appendRecord(real, path("upload"), "transferred").ok());
  plant(path("copy.bin"));
  plant(path("copy.bin.part"));
  EXPECT_EQ(real.copyFile(path("upload"), path("copy.bin"), kPrivateFileMode), 0);
  EXPECT_FALSE(fs::is_symlink(path("copy.bin")));
  EXPECT_EQ(readFile(path("copy.bin")), "transferred");
  EXPECT_FALSE(fs::exists(path("copy.bin.part")));

  EXPECT_EQ(readFile(sTarget), "keep me");
}

// The kernel refuses a range copy between file systems here; the copy
// falls back and is as complete as one on the same file system.
TEST_F(FileSystemTest, CopiesFromATmpfsSourceToTheDisk) {
  const fs::path shm = "/dev/shm";
  struct stat stShm {}, stHere {};
  if (::stat(shm.c_str(), &stShm) != 0 || ::stat(m_pathDir.c_str(), &stHere) != 0 || stShm.st_dev == stHere.st_dev)
    GTEST_SKIP() << "no tmpfs beside the test folder's file system";
  std::optional<testsupport::TempDir> upload(std::in_place, shm.string());
  const std::string sSource = *upload / "upload.bin";
  std::string sData(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < sData.size(); ++i) sData[i] = static_cast<char>(i * 131 + (i >> 12));
  ASSERT_TRUE(win::appendRecord(posixFileSystem(), sSource, sData).ok());
  const int nErr = posixFileSystem().copyFile(sSource, path("copy.bin"), kPrivateFileMode);
  upload.reset();
  ASSERT_EQ(nErr, 0) << systemErrorText(nErr);
  EXPECT_TRUE(readFile(path("copy.bin")) == sData);
}

}  // namespace
}  // namespace win
