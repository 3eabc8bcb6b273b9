// Attachments and the full-text index of the stand-in: files are stored with
// their note in one transaction, the index follows changes and deletions,
// and a search names the matching item with its words marked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "NotesFixture.h"

namespace notes::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The marker characters are replaced with '[' and ']' so an expected hit can be written as plain
// text. Every other character is copied unchanged.
std::string marked(const std::string& s) {
  std::string r;
  for (char c : s) r += c == FT_MARK_START ? "[" : c == FT_MARK_END ? "]" : std::string(1, c);
  return r;
}

TEST_F(NotesTest, AttachmentsAreStoredWithTheNoteAndReadBackWhole) {
  DBHANDLE hDb = newDb("files.nsf");
  std::string sBytes;
  // i*7 truncated to char cycles through all 256 byte values, NUL included, because 7 is odd; for
  // example, i=37 gives 259, stored as 3. Storage must therefore be binary-safe and handle 300000
  // bytes.
  for (int i = 0; i < 300000; ++i) sBytes += static_cast<char>(i * 7);
  testsupport::writeFile(server.root() + "/a.bin", sBytes);
  testsupport::writeFile(server.root() + "/b.txt", "second");
  NOTEHANDLE h = 0;
  ASSERT_EQ(api.NSFNoteCreate(hDb, &h), NOERROR);
  setText(api, h, "Form", "Doc");
  ASSERT_EQ(api.NSFNoteAttachFile(h, (server.root() + "/a.bin").c_str(), "a.bin"), NOERROR);
  ASSERT_EQ(api.NSFNoteAttachFile(h, (server.root() + "/b.txt").c_str(), "b.txt"), NOERROR);
  // A missing source file fails and adds nothing, as the two names below show.
  EXPECT_EQ(api.NSFNoteAttachFile(h, (server.root() + "/none").c_str(), "none"), ERR_NOEXIST);
  std::vector<std::string> vNames;
  ASSERT_EQ(api.NSFNoteAttachmentNames(h, &vNames), NOERROR);
  EXPECT_THAT(vNames, ElementsAre("a.bin", "b.txt")) << "pending files count before the update";
  ASSERT_EQ(api.NSFNoteUpdate(h, 0), NOERROR);
  NOTEID id = 0;
  api.NSFNoteGetInfo(h, &id, nullptr);
  api.NSFNoteClose(h);

  ASSERT_EQ(api.NSFNoteOpen(hDb, id, 0, &h), NOERROR);
  std::string sData;
  ASSERT_EQ(api.NSFNoteReadAttachment(h, "a.bin", &sData), NOERROR);
  EXPECT_EQ(sData, sBytes);
  EXPECT_EQ(api.NSFNoteReadAttachment(h, "c", &sData), ERR_NOT_FOUND);
  ASSERT_EQ(api.NSFNoteDetachFile(h, "b.txt"), NOERROR);
  // A detach is seen on the handle at once, so detaching the same file again gives ERR_NOT_FOUND.
  EXPECT_EQ(api.NSFNoteDetachFile(h, "b.txt"), ERR_NOT_FOUND);
  // Not stored until the update: a note closed without one keeps its file.
  api.NSFNoteClose(h);
  ASSERT_EQ(api.NSFNoteOpen(hDb, id, 0, &h), NOERROR);
  ASSERT_EQ(api.NSFNoteAttachmentNames(h, &vNames), NOERROR);
  EXPECT_THAT(vNames, ElementsAre("a.bin", "b.txt"));
  ASSERT_EQ(api.NSFNoteDetachFile(h, "b.txt"), NOERROR);
  ASSERT_EQ(api.NSFNoteUpdate(h, 0), NOERROR);
  ASSERT_EQ(api.NSFNoteAttachmentNames(h, &vNames), NOERROR);
  EXPECT_THAT(vNames, ElementsAre("a.bin"));
  api.NSFNoteClose(h);

  // Deleting the note deletes its files.
  ASSERT_EQ(api.NSFNoteDelete(hDb, id, 0), NOERROR);
  api.NSFDbClose(hDb);
  // The file is read with SQLite directly after the API handle is closed. A count of 0 shows that
  // the note's deletion left no attachment rows behind.
  sqlite3* pDb = nullptr;
  ASSERT_EQ(sqlite3_open((server.data() + "/files.nsf").c_str(), &pDb), SQLITE_OK);
  sqlite3_stmt* pSt = nullptr;
  sqlite3_prepare_v2(pDb, "SELECT count(*) FROM attachments", -1, &pSt, nullptr);
  ASSERT_EQ(sqlite3_step(pSt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(pSt, 0), 0);
  sqlite3_finalize(pSt);
  sqlite3_close(pDb);
}

TEST_F(NotesTest, TheFullTextIndexFollowsChangesAndDeletions) {
  DBHANDLE hDb = newDb("ft.nsf");
  std::vector<FT_MATCH> v;
  // Creating a database makes no index. Only FTIndex does.
  EXPECT_EQ(api.FTSearch(hDb, "alpha", 0, &v), ERR_FT_NOT_INDEXED);
  const NOTEID a = addDoc(hDb, "Chat", {{"Subject", "Alpha Beta gamma"}}, {{"Lines", {"one Alpha", "two beta Alpha"}}});
  // b's matching words sit only in a $ item, so before its update it cannot match.
  const NOTEID b = addDoc(hDb, "Chat", {{"Subject", "delta"}, {"$Hidden", "alpha beta"}});
  FT_INDEX_STATS st{};
  ASSERT_EQ(api.FTIndex(hDb, 0, &st), NOERROR);
  EXPECT_EQ(st.DocsAdded, 2u);
  ASSERT_EQ(api.FTSearch(hDb, "ALPHA beta", 0, &v), NOERROR);
  ASSERT_EQ(v.size(), 2u) << "every word in the same item, case ignored; $ items not indexed";
  std::vector<std::string> vHits;
  for (const FT_MATCH& m : v) {
    EXPECT_EQ(m.noteId, a);
    vHits.push_back(m.sItem + ": " + marked(m.sText));
  }
  // Each item gives its own match, and a list's entries are joined with '\n' in sText.
  EXPECT_THAT(vHits, ::testing::UnorderedElementsAre("Subject: [Alpha] [Beta] gamma",
                                                     "Lines: one [Alpha]\ntwo [beta] [Alpha]"));
  // A query of only spaces has no words and is refused.
  EXPECT_EQ(api.FTSearch(hDb, "  ", 0, &v), ERR_FT_QUERY);
  // Quotes, OR and NEAR( are searched as plain words. No document holds them, so the result is
  // empty rather than an error.
  ASSERT_EQ(api.FTSearch(hDb, "\"two beta\" OR NEAR(", 0, &v), NOERROR)
      << "operators in a query are words, never syntax";
  EXPECT_THAT(v, IsEmpty());

  // A change is seen after the next update, a deletion at once.
  NOTEHANDLE h = 0;
  ASSERT_EQ(api.NSFNoteOpen(hDb, b, 0, &h), NOERROR);
  setText(api, h, "Subject", "alpha beta now");
  ASSERT_EQ(api.NSFNoteUpdate(h, 0), NOERROR);
  api.NSFNoteClose(h);
  ASSERT_EQ(api.FTIndex(hDb, 0, &st), NOERROR);
  // The second FTIndex adds nothing and rereads only b.
  EXPECT_EQ(st.DocsAdded, 0u);
  EXPECT_EQ(st.DocsUpdated, 1u) << "only the changed document is read again";
  ASSERT_EQ(api.FTSearch(hDb, "alpha beta", 1, &v), NOERROR);
  ASSERT_EQ(v.size(), 1u) << "the limit holds";
  EXPECT_EQ(v[0].noteId, b) << "most recently indexed first";
  // A deletion leaves the index without another FTIndex.
  ASSERT_EQ(api.NSFNoteDelete(hDb, a, 0), NOERROR);
  ASSERT_EQ(api.FTSearch(hDb, "gamma", 0, &v), NOERROR);
  EXPECT_THAT(v, IsEmpty());
  // After FTDeleteIndex, searching needs FTIndex again.
  ASSERT_EQ(api.FTDeleteIndex(hDb), NOERROR);
  EXPECT_EQ(api.FTSearch(hDb, "alpha", 0, &v), ERR_FT_NOT_INDEXED);
  api.NSFDbClose(hDb);
}

// ST_UPDATE_ADD adds to the stored value, so two adds of 5 give 10, and StatQuery returns it as
// text. nType starts at 99 to show it is written. After StatDelete, the query fails.
TEST_F(NotesTest, StatisticsReadBackAsTheyWereSet) {
  const std::int32_t n = 5;
  ASSERT_EQ(api.StatUpdate("Velkora", "Test.Count", ST_UPDATE_ADD, VT_LONG, &n), NOERROR);
  ASSERT_EQ(api.StatUpdate("Velkora", "Test.Count", ST_UPDATE_ADD, VT_LONG, &n), NOERROR);
  WORD nType = 99;
  std::string s;
  ASSERT_EQ(api.StatQuery("Velkora", "Test.Count", &nType, &s), NOERROR);
  EXPECT_EQ(nType, VT_LONG);
  EXPECT_EQ(s, "10");
  api.StatDelete("Velkora", "Test.Count");
  EXPECT_EQ(api.StatQuery("Velkora", "Test.Count", &nType, &s), ERR_NOT_FOUND);
}

}  // namespace
}  // namespace notes::testing
