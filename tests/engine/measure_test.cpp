// The measuring walk (folder descriptors, extent searches over runs of neighbouring files, two
// threads on large trees) against the rules written out plainly, on a real btrfs volume holding
// every way a node can be stored: each figure must be the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/item.h"
#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/plain_measure.h"
#include "tests/support/storage_zoo.h"
#include "tests/support/temp_dir.h"

namespace vorlane {
namespace {

using test::AsOrdinaryUser;
using test::BtrfsVolume;
using test::MakeDirs;
using test::Shell;
using test::ShellQuote;
using test::Text;
using test::WriteFile;

// Every node below `root`, root included.
void AllNodes(const std::string& root, std::vector<std::string>* out) {
  out->push_back(root);
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  bool opened = false;
  for (const std::string& name : test::PlainChildren(root, &opened)) AllNodes(root + "/" + name, out);
}

// Each node as an item: MeasureItemSize and IsItemCompressed against the plain rules.
bool SameFiguresEverywhere(const std::vector<std::string>& nodes) {
  bool same = true;
  for (const std::string& node : nodes) {
    ItemSizes fast, plain;
    const bool measured = MeasureItemSize(node, &fast);
    const bool plainMeasured = test::PlainMeasureItemSize(node, &plain);
    const bool compressed = IsItemCompressed(node), plainCompressed = test::PlainIsCompressed(node);
    if (measured != plainMeasured || fast.logicalBytes != plain.logicalBytes ||
        fast.physicalBytes != plain.physicalBytes || compressed != plainCompressed) {
      std::fprintf(stderr, "%s: measured %d/%d logical %lld/%lld physical %lld/%lld compressed %d/%d\n",
                   node.c_str(), measured, plainMeasured, static_cast<long long>(fast.logicalBytes),
                   static_cast<long long>(plain.logicalBytes),
                   static_cast<long long>(fast.physicalBytes),
                   static_cast<long long>(plain.physicalBytes), compressed, plainCompressed);
      same = false;
    }
  }
  return same;
}

TEST(MeasureTest, EveryFigureMatchesThePlainRules) {
  BtrfsVolume volume(512);
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string root = volume / "zoo";
  test::MakeStorageZoo(volume, root);
  std::vector<std::string> nodes;
  AllNodes(root, &nodes);
  ASSERT_GT(nodes.size(), 2800u);
  // The zoo holds what it should: compressed nodes of each kind, and the limits bite.
  EXPECT_TRUE(test::PlainIsCompressed(root + "/by-mount/inline"));
  EXPECT_TRUE(test::PlainIsCompressed(root + "/rewritten/a"));
  EXPECT_TRUE(test::PlainIsCompressed(root + "/deep12"));
  EXPECT_FALSE(test::PlainIsCompressed(root + "/deep13"));

  EXPECT_TRUE(SameFiguresEverywhere(nodes));       // the exact extent search
  EXPECT_TRUE(AsOrdinaryUser([&] { return SameFiguresEverywhere(nodes); }));  // FIEMAP
}

// Off btrfs every file counts its blocks, and the walk through descriptors finds what the
// paths do, unreadable corners included.
TEST(MeasureTest, OtherFileSystemsMatchThePlainRules) {
  test::TempDir dir;
  const std::string root = dir / "tree";
  for (const char* sub : {"many", "closed", "unsearchable"}) MakeDirs(root + "/" + sub);
  for (int f = 0; f < 2500; ++f) WriteFile(root + "/many/" + std::to_string(f), Text(f % 5000, f));
  WriteFile(root + "/closed/inner", "12345");
  WriteFile(root + "/unsearchable/inner", "12345");
  Shell("chmod 0 " + ShellQuote(root + "/closed") + " && chmod 644 " +
        ShellQuote(root + "/unsearchable") + " && chmod 755 " + ShellQuote(dir.path()));
  std::vector<std::string> nodes;
  AllNodes(root, &nodes);
  EXPECT_TRUE(SameFiguresEverywhere(nodes));
  EXPECT_TRUE(AsOrdinaryUser([&] { return SameFiguresEverywhere(nodes); }));
  Shell("chmod 755 " + ShellQuote(root + "/closed") + " " + ShellQuote(root + "/unsearchable"));
}

}  // namespace
}  // namespace vorlane
