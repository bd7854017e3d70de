#include "engine/item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane {
namespace {

using test::AsOrdinaryUser;
using test::BtrfsVolume;
using test::MakeDirs;
using test::Shell;
using test::ShellQuote;
using test::TempDir;
using test::WriteFile;

// A chain of `levels` directories named "d" under `root`; returns the deepest one.
std::string MakeChain(const std::string& root, int levels) {
  std::string path = root;
  for (int i = 0; i < levels; ++i) path += "/d";
  MakeDirs(path);
  return path;
}

TEST(InspectTest, BundleExtensionTable) {
  const std::vector<std::string> expected = {
      "bundle", "framework", "kext",    "plugin", "qlgenerator", "mdimporter", "saver",
      "prefpane", "appex",   "xpc",     "pkg",    "mpkg",        "scptd",      "rtfd",
      "pages",  "numbers",   "key",     "xcodeproj", "xcworkspace", "playground"};
  EXPECT_EQ(BundleExtensions(), expected);
}

TEST(InspectTest, ItemTypeLabel) {
  struct Case {
    const char* path;
    bool directory;
    const char* label;
  };
  const Case cases[] = {
      {"/x/notes.txt", false, "txt"}, {"/x/README", false, "file"},  {"/x/Data", true, "folder"},
      {"/x/My.app/", true, "app"},    {"/x/x.app", false, "app"},    {"/x/Movie.MP4", false, "mp4"},
      {"/x/photos.old", true, "old"}, {"/x/My.APP///", true, "app"}, {"/x/.profile", false, "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemTypeLabel(c.path, c.directory), c.label) << c.path;
}

TEST(InspectTest, ClassifyRealItems) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "notes.txt", "n"));
  ASSERT_TRUE(WriteFile(dir / "README", "r"));
  ASSERT_TRUE(WriteFile(dir / "x.app", "x"));
  for (const char* d : {"Data", "My.app", "Tools.framework", "Report.RTFD", "photos.old"})
    ASSERT_TRUE(MakeDirs(dir / d));
  ASSERT_EQ(symlink((dir / "Tools.framework").c_str(), (dir / "link.bundle").c_str()), 0);
  ASSERT_EQ(symlink((dir / "notes.txt").c_str(), (dir / "note-link").c_str()), 0);

  struct Case {
    const char* name;
    ItemKind kind;
    const char* label;
  };
  const Case cases[] = {
      {"notes.txt", ItemKind::File, "txt"},
      {"README", ItemKind::File, "file"},
      {"x.app", ItemKind::AppBundle, "app"},
      {"Data", ItemKind::Folder, "folder"},
      {"My.app/", ItemKind::AppBundle, "app"},
      {"Tools.framework", ItemKind::OtherBundle, "framework"},
      {"Report.RTFD", ItemKind::OtherBundle, "rtfd"},
      {"photos.old", ItemKind::Folder, "old"},
      {"link.bundle", ItemKind::OtherBundle, "bundle"},  // a link to a directory is a directory
      {"note-link", ItemKind::File, "file"},
  };
  for (const auto& c : cases) {
    ItemClass item;
    ASSERT_TRUE(ClassifyItem(dir / c.name, &item)) << c.name;
    EXPECT_EQ(item.kind, c.kind) << c.name;
    EXPECT_EQ(item.label, c.label) << c.name;
  }
  ItemClass missing;
  EXPECT_FALSE(ClassifyItem(dir / "missing", &missing));
  EXPECT_FALSE(ClassifyItem("", &missing));

  EXPECT_TRUE(IsUnsupportedBundle(dir / "Tools.framework/"));
  EXPECT_FALSE(IsUnsupportedBundle(dir / "My.app"));
  EXPECT_FALSE(IsUnsupportedBundle(dir / "Data"));
  EXPECT_FALSE(IsUnsupportedBundle(dir / "notes.txt"));
  EXPECT_FALSE(IsUnsupportedBundle(dir / "missing.bundle"));
}

TEST(InspectTest, AddExclusions) {
  struct Case {
    const char* text;
    size_t limit;
    ExclusionList expected;
  };
  const Case cases[] = {
      {"PNG,.jpg,,jpg ,webp", 0, {"png", "jpg", "webp"}},
      {"png,jpg,jpeg,webp,zip,mp4", 16, {"png", "jpg", "jpeg", "webp", "zip", "mp4"}},
      {"", 0, {}},
      {",,, ,...", 0, {}},
      {"a,b,c,d", 2, {"a", "b"}},
      {"a,a,b,c", 2, {"a", "b"}},  // duplicates do not use up the room
      {" Tar.GZ ", 0, {"tar.gz"}},
  };
  for (const auto& c : cases) {
    ExclusionList list;
    AddExclusions(list, c.text, c.limit);
    EXPECT_EQ(list, c.expected) << c.text;
  }

  // The windowed program's limit: a seventeenth distinct entry is not added, and an existing
  // list is only extended.
  ExclusionList list;
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "e" + std::to_string(i) + ",";
  AddExclusions(list, sixteen, 16);
  AddExclusions(list, "extra", 16);
  EXPECT_EQ(list.size(), 16u);
  EXPECT_EQ(list.back(), "e15");
  ExclusionList grown = {"png"};
  AddExclusions(grown, "PNG,gif", 0);
  EXPECT_EQ(grown, (ExclusionList{"png", "gif"}));
}

TEST(InspectTest, IsExcludedExtension) {
  const ExclusionList list = {"png", "tar.gz", "app"};
  struct Case {
    const char* path;
    bool excluded;
  };
  const Case cases[] = {
      {"/x/photo.PNG", true},   {"/x/photo.png/", true},  {"/x/archive.tar gz", false},
      {"/x/a.tar.gz", false},   {"/x/README", false},     {"/x/.png", false},
      {"/x/photo.jpg", false},  {"/x/My.app", true},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExcludedExtension(c.path, list), c.excluded) << c.path;
  EXPECT_FALSE(IsExcludedExtension("/x/photo.png", {}));
}

TEST(InspectTest, MeasureFilesAndLinks) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "empty", ""));
  ASSERT_TRUE(WriteFile(dir / "data", std::string(10000, 'x')));
  ASSERT_EQ(Shell("truncate -s 5000000 " + ShellQuote(dir / "sparse")), 0);
  ASSERT_EQ(symlink((dir / "data").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(MakeDirs(dir / "emptydir"));

  ItemSizes s;
  ASSERT_TRUE(MeasureItemSize(dir / "empty", &s));
  EXPECT_EQ(s.logicalBytes, 0);
  EXPECT_EQ(s.physicalBytes, 0);

  ASSERT_TRUE(MeasureItemSize(dir / "data", &s));
  struct stat st;
  ASSERT_EQ(lstat((dir / "data").c_str(), &st), 0);
  EXPECT_EQ(s.logicalBytes, 10000);
  EXPECT_EQ(s.physicalBytes, st.st_blocks * 512);

  // No blocks allocated: the length stands in for the allocation.
  ASSERT_TRUE(MeasureItemSize(dir / "sparse", &s));
  EXPECT_EQ(s.logicalBytes, 5000000);
  EXPECT_EQ(s.physicalBytes, 5000000);

  // A link counts its own length (the target path), not its target's.
  const int64_t linkLength = static_cast<int64_t>((dir / "data").size());
  ASSERT_TRUE(MeasureItemSize(dir / "link", &s));
  EXPECT_EQ(s.logicalBytes, linkLength);

  ASSERT_TRUE(MeasureItemSize(dir / "emptydir/", &s));
  EXPECT_EQ(s.logicalBytes, 0);
  EXPECT_EQ(s.physicalBytes, 0);

  // Hard links are not recognised: each name counts in full.
  ASSERT_EQ(link((dir / "data").c_str(), (dir / "data-again").c_str()), 0);
  ASSERT_TRUE(MeasureItemSize(dir.path(), &s));
  EXPECT_EQ(s.logicalBytes, 2 * 10000 + 5000000 + linkLength);

  EXPECT_FALSE(MeasureItemSize(dir / "missing", &s));
  EXPECT_FALSE(MeasureItemSize("", &s));
  EXPECT_FALSE(MeasureItemSize("   ", &s));
}

TEST(InspectTest, MeasureStopsAtDepth64) {
  TempDir dir;
  // The file one level down from the 63rd directory is at depth 64 and counts; the one below
  // the 64th directory is at depth 65 and does not.
  const std::string d63 = MakeChain(dir.path(), 63);
  ASSERT_TRUE(WriteFile(d63 + "/at64", std::string(7, 'a')));
  ASSERT_TRUE(MakeDirs(d63 + "/d"));
  ASSERT_TRUE(WriteFile(d63 + "/d/at65", std::string(1000, 'b')));
  ItemSizes s;
  ASSERT_TRUE(MeasureItemSize(dir.path(), &s));
  EXPECT_EQ(s.logicalBytes, 7);
}

TEST(InspectTest, MeasureUnreadableAsOrdinaryUser) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(MakeDirs(dir / "closed/inner"));
  ASSERT_TRUE(WriteFile(dir / "closed/inner/f", "12345"));
  ASSERT_TRUE(MakeDirs(dir / "holder/locked"));
  ASSERT_TRUE(WriteFile(dir / "holder/locked/f", "12345"));
  ASSERT_TRUE(WriteFile(dir / "holder/ok", "123"));
  // "closed" cannot be listed; "holder/locked" is listed but its child cannot be examined.
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0000), 0);
  ASSERT_EQ(chmod((dir / "holder/locked").c_str(), 0644), 0);
  const std::string root = dir.path();
  EXPECT_TRUE(AsOrdinaryUser([&] {
    ItemSizes s;
    if (MeasureItemSize(root + "/closed", &s)) return false;
    // "locked" can be read but not searched: its child fails and adds nothing.
    if (!MeasureItemSize(root + "/holder/locked", &s) || s.logicalBytes != 0) return false;
    // What could not be examined makes the compressed state unknown, not "no".
    if (ItemCompressedState(root) != CompressedState::CannotTell || IsItemCompressed(root) ||
        ItemCompressedState(root + "/holder/ok") != CompressedState::No)
      return false;
    return MeasureItemSize(root, &s) && s.logicalBytes == 3;
  }));
  chmod((dir / "closed").c_str(), 0755);
  chmod((dir / "holder/locked").c_str(), 0755);
}

TEST(InspectTest, UncompressedTreesAreNotCompressed) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "a/b"));
  ASSERT_TRUE(WriteFile(dir / "a/b/f", std::string(100000, 'z')));
  EXPECT_FALSE(IsItemCompressed(dir.path()));
  EXPECT_FALSE(IsItemCompressed(dir / "a/b/f"));
  EXPECT_FALSE(IsItemCompressed(dir / "missing"));
  EXPECT_FALSE(IsItemCompressed(""));
  // "No" is told from "cannot tell".
  EXPECT_EQ(ItemCompressedState(dir.path()), CompressedState::No);
  EXPECT_EQ(ItemCompressedState(dir / "a/b/f"), CompressedState::No);
  EXPECT_EQ(ItemCompressedState(dir / "missing"), CompressedState::CannotTell);
}

// The Applications directory here is a folder of a temporary tree, so the rule can be seen
// without touching the machine's own.
TEST(InspectTest, CheckApplicationsAccessPlace) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  ASSERT_TRUE(MakeDirs(apps + "/Open.app"));
  ASSERT_TRUE(MakeDirs(dir / "home/Open.app"));
  std::string upper = apps;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {apps + "/Open.app", true},
      {apps + "/Open.app/", true},
      {dir / "home/Open.app", true},
      // Spelled in capitals it is still inside, and that spelling does not exist: refused.
      {upper + "/Open.app", false},
      {upper, false},
      {apps + "/Missing.app", false},
      {dir / "home/Missing.app", true},  // outside: nothing is checked
      {apps + "Other/Missing.app", true},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckApplicationsAccessIn(c.path, apps), c.allowed) << c.path;
  EXPECT_EQ(CheckApplicationsAccessIn(upper + "/Open.app", apps + "/"), false);
  // With no Applications directory reported, "/Applications" is the one that counts.
  EXPECT_TRUE(CheckApplicationsAccess(dir / "home/Open.app"));
  EXPECT_FALSE(CheckApplicationsAccess("/Applications/Vorlane-Missing.app"));
}

TEST(InspectTest, CheckApplicationsAccessNeedsWritableItemAndParent) {
  BtrfsVolume volume;  // chattr +i needs a file system that keeps the flag
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string apps = volume / "Applications";
  ASSERT_TRUE(MakeDirs(apps + "/Locked.app"));
  ASSERT_TRUE(MakeDirs(apps + "/Sub/Inner.app"));
  ASSERT_TRUE(MakeDirs(volume / "home/Locked.app"));
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(apps + "/Locked.app") + " " +
                  ShellQuote(volume / "home/Locked.app") + " " + ShellQuote(apps + "/Sub")),
            0);
  EXPECT_FALSE(CheckApplicationsAccessIn(apps + "/Locked.app", apps));
  EXPECT_TRUE(CheckApplicationsAccessIn(volume / "home/Locked.app", apps));
  // The item itself is writable, but its parent is not.
  EXPECT_FALSE(CheckApplicationsAccessIn(apps + "/Sub/Inner.app", apps));
  // And a bundle that only its owner may change, asked for by someone else.
  ASSERT_TRUE(MakeDirs(apps + "/Owned.app"));
  ASSERT_EQ(chmod(volume.mountPoint().c_str(), 0755), 0);
  ASSERT_EQ(chmod(apps.c_str(), 0777), 0);
  ASSERT_EQ(chmod((apps + "/Owned.app").c_str(), 0755), 0);
  EXPECT_TRUE(AsOrdinaryUser([&] { return !CheckApplicationsAccessIn(apps + "/Owned.app", apps); }));
  Shell("chattr -i " + ShellQuote(apps + "/Locked.app") + " " +
        ShellQuote(volume / "home/Locked.app") + " " + ShellQuote(apps + "/Sub"));
}

}  // namespace
}  // namespace vorlane
