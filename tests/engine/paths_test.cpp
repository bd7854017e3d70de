#include "engine/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace vorlane {
namespace {

using test::TempDir;
using test::WriteFile;

struct StringCase {
  const char* input;
  const char* expected;
};

TEST(PathsTest, StripTrailingSlashes) {
  const StringCase cases[] = {
      {"/", "/"},           {"/a/b///", "/a/b"},  {"  /a/b/  ", "/a/b"}, {"///", "/"},
      {"", ""},             {"   ", ""},          {"a/", "a"},           {"\t/a/\t", "\t/a/\t"},
      {" /a b/ ", "/a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTrailingSlashes(c.input), c.expected) << c.input;
}

TEST(PathsTest, EnsureTrailingSlash) {
  const StringCase cases[] = {
      {"", ""}, {"  ", ""}, {"/a", "/a/"}, {" /a/ ", "/a/"}, {"/", "/"}, {"a//", "a//"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureTrailingSlash(c.input), c.expected) << c.input;
}

TEST(PathsTest, NormalizeExtension) {
  const StringCase cases[] = {
      {"..png", "png"}, {" PNG ", "png"}, {" .JPG", "jpg"}, {"...", ""},  {"", ""},
      {". tar", "tar"}, {"Tar.GZ", "tar.gz"}, {"\tpng", "\tpng"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeExtension(c.input), c.expected) << c.input;
}

TEST(PathsTest, PathExtension) {
  const StringCase cases[] = {
      {"Photo 1.png", "png"},
      {"/x/Movie.MP4", "MP4"},
      {"archive.tar gz", ""},   // a space after the last dot
      {"/x/.profile", ""},      // dot right after "/"
      {"a\\.b", ""},            // dot right after a backslash
      {".hidden", ""},          // the only dot is the first character
      {"/x.y/file", ""},        // "/" after the last dot
      {"noext", ""},
      {"trailing.", ""},
      {"/a/b.tar.gz", "gz"},
      {"/a/My.app", "app"},
      {"..x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathExtension(c.input), c.expected) << c.input;
}

TEST(PathsTest, FileNameAndDirectoryPart) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"/a/b.txt", "b.txt", "/a/"}, {"b.txt", "b.txt", ""}, {"/a/", "", "/a/"},
      {"/", "", "/"},               {"", "", ""},           {"/x", "x", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(DirectoryPartOf(c.path), c.dir) << c.path;
  }
}

TEST(PathsTest, PathExistsFollowsLinks) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "good").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(PathExists(dir / "f"));
  EXPECT_TRUE(PathExists(dir.path()));
  EXPECT_TRUE(PathExists(dir / "good"));
  EXPECT_FALSE(PathExists(dir / "dangling"));
  EXPECT_FALSE(PathExists(dir / "missing"));
  EXPECT_FALSE(PathExists(""));
}

// Surrounding spaces are part of a name whenever a node of that exact name exists.
TEST(PathsTest, ExactItemPath) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "x", "plain"));
  ASSERT_TRUE(WriteFile(dir / "x ", "trailing"));
  ASSERT_TRUE(WriteFile(dir / "y", "only plain"));
  ASSERT_TRUE(test::MakeDirs(dir / "   "));
  const std::string cases[][2] = {
      {dir / "x ", dir / "x "},         {dir / "x", dir / "x"},
      {dir / "y ", dir / "y"},          {" " + (dir / "y") + "/ ", dir / "y"},
      {dir / "x /", dir / "x "},        {dir / "   /", dir / "   "},
      {dir / "missing ", dir / "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExactItemPath(c[0]), c[1]) << "[" << c[0] << "]";
}

TEST(PathsTest, IsUsablePath) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  ASSERT_TRUE(WriteFile(dir / "with\nfeed", "x"));
  ASSERT_TRUE(WriteFile(dir / "with\"quote", "x"));
  ASSERT_TRUE(WriteFile(dir / "it's fine é", "x"));
  ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  EXPECT_TRUE(IsUsablePath(dir / "f"));
  EXPECT_TRUE(IsUsablePath(dir.path()));
  EXPECT_TRUE(IsUsablePath(dir / "it's fine é"));
  EXPECT_FALSE(IsUsablePath(""));
  EXPECT_FALSE(IsUsablePath("f"));  // relative, even though it exists from here
  EXPECT_FALSE(IsUsablePath("/"));
  EXPECT_FALSE(IsUsablePath("//"));
  EXPECT_FALSE(IsUsablePath("/."));
  EXPECT_FALSE(IsUsablePath("/tmp/.."));
  EXPECT_FALSE(IsUsablePath(dir / "with\nfeed"));
  EXPECT_FALSE(IsUsablePath(dir / "with\"quote"));
  EXPECT_FALSE(IsUsablePath(dir / "missing"));
  EXPECT_FALSE(IsUsablePath(dir / "link"));  // even to an existing file
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace vorlane
