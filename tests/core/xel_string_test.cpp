// The string and path objects: comparisons, conversions and the path text operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/xel_path.h"
#include "core/xel_string.h"

namespace xel {
namespace {

// Checks the string and path objects against literal inputs and expected values; each test builds
// its own objects, so they share no state and can run in any order. The string tests cover
// ordering, assignment and the conversion into a bounded narrow field. The path tests mostly walk
// tables of cases, first through free functions that look into a plain text, then through
// CXelPath, whose joined paths, parents and name parts come back as pointers that are null where
// there is no result.
TEST(XelString, ComparesByCodeUnitWithOrWithoutCase) {
  const CXelString upper(u"ABC");
  EXPECT_EQ(upper.Compare(u"abc"), -1);
  EXPECT_EQ(upper.CompareNoCase(u"abc"), 0);
  EXPECT_TRUE(upper.EqualsNoCase(CXelString(u"aBc")));
  EXPECT_FALSE(upper.Equals(u"abc"));
  // Read as a signed 16-bit value, 0xFFFF would be -1 and sort before 'a' (0x61).
  EXPECT_EQ(CXelString(u"\xFFFF").Compare(u"a"), 1);  // unsigned units
  EXPECT_EQ(CXelString(u"ab").Compare(u"abc"), -1);
  // For unequal texts only the sign of CompareNoCase is required, whereas Compare is held to
  // exactly -1 or 1.
  EXPECT_GT(CXelString(u"abd").CompareNoCase(u"ABC"), 0);
  EXPECT_LT(CXelString(u"AB").CompareNoCase(u"abc"), 0);
  // These two letters differ by 0x20, just as 'A' and 'a' do, so a fold that flips that bit
  // without a range check would wrongly make them equal.
  EXPECT_EQ(CXelString(u"\u00C9").CompareNoCase(u"\u00E9") != 0, true);  // only A to Z fold
}

TEST(XelString, AssignmentAndAppend) {
  CXelString text(static_cast<const char16_t*>(nullptr));
  EXPECT_STREQ(reinterpret_cast<const char*>(text.CStr()), "");  // terminated even when empty
  text.Assign(u"one");
  text.Assign(static_cast<const char*>(nullptr));  // a failed conversion keeps the text
  EXPECT_TRUE(text.Equals(u"one"));
  // The argument is the object itself, so its text must survive any growth of the buffer while it
  // is being copied.
  EXPECT_EQ(text.Append(text), 1);
  EXPECT_TRUE(text.Equals(u"oneone"));
  text.Assign(text);
  EXPECT_TRUE(text.Equals(u"oneone"));
  text.Assign("caf\xC3\xA9");  // UTF-8 is this system's narrow text
  EXPECT_TRUE(text.Equals(u"caf\u00E9"));
  // A null wide text empties the string, unlike the null narrow text above, which leaves it as it
  // was.
  text.Assign(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(text.Equals(u""));
  EXPECT_TRUE(CXelString("x").Equals(u"x"));
  EXPECT_EQ(CXelString(static_cast<const char*>(nullptr)).text(), u"");
}

TEST(XelString, WideToAnsiStaysWithinItsField) {
  // The eight bytes after the field are guards: they must keep their 'z' when the text is too
  // long.
  char field[kAnsiFieldBytes + 8];
  std::memset(field, 'z', sizeof field);
  const std::u16string longText(2000, u'a');
  EXPECT_EQ(WideToAnsi1024(longText.c_str(), field), 0u);
  EXPECT_EQ(std::strlen(field), kAnsiFieldBytes - 1);
  EXPECT_EQ(field[kAnsiFieldBytes], 'z');  // nothing past the field
  WideToAnsi1024(u"ab\u00E9cd", field);    // the C locale has no encoding for the accented letter
  // The conversion stops at the first letter it cannot encode and keeps what came before, so "cd"
  // is lost too.
  EXPECT_STREQ(field, "ab");
  WideToAnsi1024(nullptr, field);
  EXPECT_STREQ(field, "");
}

TEST(PathText, Roots) {
  // A drive needs its backslash to be a root, while a network path is a root up to and including
  // its share.
  const struct {
    const char16_t* path;
    bool root;
  } cases[] = {{u"\\", true},
               {u"C:\\", true},
               {u"C:", false},
               {u"C:\\a", false},
               {u"\\\\server", true},
               {u"\\\\server\\share", true},
               {u"\\\\server\\share\\x", false},
               {u"", false},
               {u"a", false}};
  for (const auto& c : cases) EXPECT_EQ(path_text::IsRoot(c.path), c.root) << std::u16string(c.path).size();
}

TEST(PathText, ExtensionsAndFileNames) {
  EXPECT_EQ(path_text::FindExtension(u"C:\\a\\b.txt"), u".txt");
  EXPECT_EQ(path_text::FindExtension(u"C:\\a.d\\b"), u"");
  EXPECT_EQ(path_text::FindExtension(u"a.tar.gz"), u".gz");
  EXPECT_EQ(path_text::FindExtension(u"a. b"), u"");  // a space ends an extension
  EXPECT_EQ(path_text::FindFileName(u"C:\\a\\b.txt"), u"b.txt");
  // A trailing backslash does not begin a new, empty name; it stays part of the last one.
  EXPECT_EQ(path_text::FindFileName(u"C:\\a\\b\\"), u"b\\");
  EXPECT_EQ(path_text::FindFileName(u"C:b"), u"b");
  EXPECT_EQ(path_text::FindFileName(u"name"), u"name");

  const CXelPath path(u"C:\\photos\\raw.CR3");
  const auto extension = path.GetExtension();
  const auto name = path.GetFileName();
  ASSERT_TRUE(extension && name);
  EXPECT_TRUE(extension->Equals(u".CR3"));
  EXPECT_TRUE(name->Equals(u"raw.CR3"));
}

TEST(PathText, AppendJoinsAndResolves) {
  const struct {
    const char16_t *path, *component, *joined;
  } cases[] = {
      {u"C:\\a", u"b", u"C:\\a\\b"},
      {u"C:\\a\\", u"b", u"C:\\a\\b"},
      {u"C:\\a", u"\\b", u"C:\\a\\b"},
      {u"C:\\a", u"D:\\x", u"D:\\x"},
      {u"", u"b", u"b"},
      {u"C:\\a\\b", u"..\\c", u"C:\\a\\c"},
      {u"C:\\", u"..\\..\\x", u"C:\\x"},
      {u"C:\\a", u".\\b\\.", u"C:\\a\\b"},
      {u"C:\\a", u"", u"C:\\a"},
      {u"C:\\a", u"\\\\srv\\s", u"\\\\srv\\s"},
  };
  for (const auto& c : cases) {
    const auto joined = CXelPath(c.path).Append(CXelString(c.component));
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::u16string(joined->text()), c.joined) << std::u16string(c.joined).size();
  }
  const std::u16string longFolder = u"C:\\" + std::u16string(250, u'f');
  // 3 for the drive, 250 for the folder, 1 for the separator and 5 for the name make 259; one more
  // letter gives 260 and a null result.
  EXPECT_NE(CXelPath(longFolder.c_str()).Append(CXelString(u"12345")), nullptr);  // 259 characters
  EXPECT_EQ(CXelPath(longFolder.c_str()).Append(CXelString(u"123456")), nullptr);
}

TEST(PathText, Parents) {
  // A trailing backslash is dropped before the last component is, and a bare name has an empty
  // parent, not a null one.
  const struct {
    const char16_t *path, *parent;
  } cases[] = {{u"C:\\a\\b", u"C:\\a"},
               {u"C:\\a\\b\\", u"C:\\a"},
               {u"C:\\a", u"C:\\"},
               {u"name", u""},
               {u"\\\\server\\share\\dir", u"\\\\server\\share"},
               {u"\\a\\b", u"\\a"},
               {u"\\a", u"\\"}};
  for (const auto& c : cases) {
    const auto parent = CXelPath(c.path).GetParent();
    ASSERT_NE(parent, nullptr) << std::u16string(c.path).size();
    EXPECT_EQ(std::u16string(parent->text()), c.parent);
  }
  for (const char16_t* root : {u"C:\\", u"\\", u"\\\\server\\share"}) EXPECT_EQ(CXelPath(root).GetParent(), nullptr);
  // 3 + 257 is 260 characters, the same length at which Append gives up.
  const std::u16string tooLong = u"C:\\" + std::u16string(257, u'f');
  EXPECT_EQ(CXelPath(tooLong.c_str()).GetParent(), nullptr);
}

TEST(PathText, OrderIgnoresCase) {
  EXPECT_TRUE(CXelPath(u"C:\\Alpha").Less(CXelPath(u"c:\\beta")));
  // Texts that differ only by case are equivalent, so neither may sort before the other.
  EXPECT_FALSE(CXelPath(u"C:\\ALPHA").Less(CXelPath(u"c:\\alpha")));
  EXPECT_TRUE(CXelPath(u"").IsEmpty());
  CXelPath copy;
  copy.Assign(CXelString(u"x"));
  EXPECT_FALSE(copy.IsEmpty());
}

}  // namespace
}  // namespace xel
