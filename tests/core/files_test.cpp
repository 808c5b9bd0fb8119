// Folders, files, the existence probe, free space and the UTF-16 text file, on a scratch folder. Paths are
// handed over in the library's backslash form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"

namespace xel {
namespace {
namespace fs = std::filesystem;

// Gives each test an empty folder of its own under the system's temporary folder. Tests name one
// entry in two ways: At gives the form the library takes, Native the form std::filesystem takes,
// so a library call's effect is checked without the library.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    // The seed and test name make up the folder name, so two runs at once with the same seed would
    // delete each other's files.
    root_ =
        fs::temp_directory_path() / ("xel-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that stopped before TearDown can leave files behind, and create_directories would keep
    // them.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The library's form of a path below the scratch folder.
  CXelPath At(const std::string& relative) const {
    std::u16string text;
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only. "/tmp/a" becomes
    // "\tmp\a", with no drive.
    for (const char c : (root_ / relative).string()) text += c == '/' ? u'\\' : char16_t(c);
    return CXelPath(text.c_str());
  }
  fs::path Native(const std::string& relative) const { return root_ / relative; }

  fs::path root_;
};

TEST(FileStatus, WindowsErrorsMapToFileStatuses) {
  // The last three cases have no status of their own and return the fallback: 87 gives 96 or 32 as
  // asked, and 0 gives 7.
  const struct {
    uint32_t error, fallback, status;
  } cases[] = {{2, 96, 34},   {3, 96, 64},  {5, 96, 41},  {32, 96, 41},
               {183, 96, 43}, {87, 96, 96}, {87, 32, 32}, {0, 7, 7}};
  for (const auto& c : cases) EXPECT_EQ(MapWin32Error(c.error, c.fallback), c.status) << c.error;
}

TEST(FileStatus, NoHostModuleFolderWithoutTheHost) { EXPECT_EQ(GetHostModuleFolder(), u""); }

TEST_F(Files, FoldersAreMadeOnceAndRemovedWhenEmpty) {
  EXPECT_EQ(CreateFolder(At("new")), 0u);
  EXPECT_TRUE(fs::is_directory(Native("new")));
  EXPECT_EQ(CreateFolder(At("new")), 0u);  // already there
  // Only the last folder of a path is made; a missing parent is an error.
  EXPECT_EQ(CreateFolder(At("missing/new")), 64u);

  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call.
  std::ofstream(Native("new/file")) << "x";
  EXPECT_EQ(RemoveFolder(At("new")), 96u);  // not empty
  EXPECT_TRUE(fs::exists(Native("new/file")));
  fs::remove(Native("new/file"));
  EXPECT_EQ(RemoveFolder(At("new")), 0u);
  EXPECT_FALSE(fs::exists(Native("new")));
  EXPECT_EQ(RemoveFolder(At("new")), 34u);
  EXPECT_EQ(RemoveFolder(At("missing/new")), 64u);
  std::ofstream(Native("plain")) << "x";
  EXPECT_EQ(RemoveFolder(At("plain")), 96u);
  EXPECT_TRUE(fs::exists(Native("plain")));
}

TEST_F(Files, FolderRemovalNeverFollowsALink) {
  fs::create_directories(Native("outside/empty"));
  std::ofstream(Native("outside/keep")) << "x";
  fs::create_directory(Native("work"));
  fs::create_directory_symlink(Native("outside"), Native("work/link"));
  // The link to an empty folder is the telling case: following it would find a folder that can be
  // removed.
  fs::create_directory_symlink(Native("outside/empty"), Native("work/empty-link"));
  EXPECT_EQ(RemoveFolder(At("work/link")), 96u);
  EXPECT_EQ(RemoveFolder(At("work/empty-link")), 96u);
  EXPECT_TRUE(fs::exists(Native("outside/keep")));
  EXPECT_TRUE(fs::is_directory(Native("outside/empty")));
  EXPECT_TRUE(fs::is_symlink(Native("work/link")));
  EXPECT_TRUE(fs::is_symlink(Native("work/empty-link")));
}

TEST_F(Files, DeletionTakesFilesAndLinksButNotFolders) {
  std::ofstream(Native("file")) << "x";
  EXPECT_EQ(DeleteFilePath(At("file")), 0u);
  EXPECT_FALSE(fs::exists(Native("file")));
  EXPECT_EQ(DeleteFilePath(At("file")), 34u);
  EXPECT_EQ(DeleteFilePath(At("missing/file")), 64u);
  fs::create_directory(Native("folder"));
  EXPECT_EQ(DeleteFilePath(At("folder")), 41u);
  EXPECT_TRUE(fs::is_directory(Native("folder")));
  // DeleteFilePath takes a link to a folder, which RemoveFolder refuses with 96.
  fs::create_directory_symlink(Native("folder"), Native("link"));
  EXPECT_EQ(DeleteFilePath(At("link")), 0u);  // the link goes, its folder stays
  EXPECT_TRUE(fs::is_directory(Native("folder")));
}

TEST_F(Files, ExistenceProbe) {
  fs::create_directory(Native("folder"));
  std::ofstream(Native("file")) << "x";
  // The target is never made, so the probe must look through the link to answer 0.
  fs::create_symlink(Native("gone"), Native("dangling"));
  const struct {
    const char* name;
    uint32_t exists;
  } cases[] = {{"folder", 1}, {"file", 1}, {"absent", 0}, {"missing/absent", 0}, {"dangling", 0}};
  for (const auto& c : cases) {
    // Starting at 7 shows that the call writes its answer, even when that is 0.
    uint32_t exists = 7;
    EXPECT_EQ(FileExists(At(c.name), &exists), 0u) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(At(c.name).Exists(), c.exists == 1) << c.name;
  }
  EXPECT_EQ(FileExists(At("file"), nullptr), 0u);
}

TEST_F(Files, FreeSpaceOfTheVolume) {
  uint64_t bytes = 5;
  EXPECT_EQ(GetDiskFreeBytesOfPath(u"\\", nullptr), 96u);
  EXPECT_EQ(GetDiskFreeBytesOfPath(nullptr, &bytes), 96u);
  // The failing call with a null path cleared the 5.
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(GetDiskFreeBytes(nullptr, &bytes), 96u);
  // This file is never created: the query needs only the path's volume.
  const CXelPath path = At("file");
  ASSERT_EQ(GetDiskFreeBytes(&path, &bytes), 0u);
  // A path without a drive names the current volume: here, the one at the root.
  const auto space = fs::space("/");
  // Other processes may write to the disk between the two readings, hence the margin of 256 MiB.
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(space.available), 256.0 * 1024 * 1024);
  EXPECT_LE(bytes, space.capacity);
}

TEST_F(Files, TextLinesRoundTripWithCrLf) {
  TextFile out;
  ASSERT_TRUE(out.OpenForWriting(At("lines.txt")));
  EXPECT_TRUE(out.WriteLine(u"first"));
  EXPECT_TRUE(out.WriteLine(u""));
  // The last character takes two UTF-16 units, so this line has seven.
  EXPECT_TRUE(out.WriteLine(u"caf\u00E9 \U0001F600"));
  out.Close();

  std::ifstream raw(Native("lines.txt"), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // The mark FF FE comes first, then each unit with its low byte first. The empty line is just CR
  // LF.
  const std::vector<char> head = {'\xFF', '\xFE', 'f',  0, 'i',  0, 'r',  0, 's',  0,
                                  't',    0,      '\r', 0, '\n', 0, '\r', 0, '\n', 0};
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + head.size()), head);

  TextFile in;
  ASSERT_TRUE(in.OpenForReading(At("lines.txt")));
  char16_t line[32];
  uint32_t eof = 7;
  for (const std::u16string expected : {u"first", u"", u"caf\u00E9 \U0001F600"}) {
    ASSERT_TRUE(in.ReadLine(line, 32, &eof));
    EXPECT_EQ(eof, 0u);
    EXPECT_EQ(std::u16string(line), expected);
  }
  // The end of the file is a success with eof set, so a reading loop must test eof as well as the
  // result.
  EXPECT_TRUE(in.ReadLine(line, 32, &eof));
  EXPECT_EQ(eof, 1u);
  EXPECT_FALSE(TextFile().OpenForReading(At("absent.txt")));
}

TEST_F(Files, LinesWithoutCrLfOrTooLongAreRefusedAndReadOn) {
  {
    // The inner block closes the stream, which flushes it before the reader opens the file.
    std::ofstream raw(Native("raw.txt"), std::ios::binary);
    // No FF FE is written here, and reading still starts at the first letter.
    for (const char c : std::string("abcdefgh\r\nxy\r\nlast")) raw.put(c).put(0);
  }
  TextFile in;
  ASSERT_TRUE(in.OpenForReading(At("raw.txt")));
  // Room for 4 units means 3 characters and a terminator, so a read takes up to 5 units, CR LF
  // included. "fgh" fits exactly. The q's show that a refused read leaves the buffer alone.
  char16_t line[4] = {u'q', u'q', u'q', u'q'};
  uint32_t eof = 0;
  EXPECT_FALSE(in.ReadLine(line, 4, &eof));  // "abcde" is read, with no line end
  EXPECT_EQ(line[0], u'q');
  EXPECT_TRUE(in.ReadLine(line, 4, &eof));  // the rest of the line
  EXPECT_EQ(std::u16string(line), u"fgh");
  EXPECT_TRUE(in.ReadLine(line, 4, &eof));
  EXPECT_EQ(std::u16string(line), u"xy");
  EXPECT_FALSE(in.ReadLine(line, 4, &eof));  // the last line has no line end
  EXPECT_EQ(std::u16string(line), u"xy");
  // The unfinished last line is refused without eof; only the next read reports the end.
  EXPECT_EQ(eof, 0u);
  EXPECT_TRUE(in.ReadLine(line, 4, &eof));
  EXPECT_EQ(eof, 1u);
  // Even at the end of the file, where the call above succeeds, a size of 0 is refused.
  EXPECT_FALSE(in.ReadLine(line, 0, &eof));  // no room for a terminator
}

}  // namespace
}  // namespace xel
