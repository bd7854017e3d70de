// The real vorlane-cli on a Mac: start-up passes the system check, and a folder on an APFS disk
// image is compressed with a backup, found compressed, and restored from the backup.
#include <gtest/gtest.h>

#include <map>

#include "engine/item.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/support/apfs_volume.h"

namespace vorlane::test {
namespace {

// Writes repetitive text to a mounted image and drives the tool through runs that build on each
// other: the first leaves compressed items and their copies, the second must recognise an item as
// compressed, and the restore needs those copies. ItemsByPath turns the JSON output into one entry
// per path, and the volume is then read directly, so what the tool reports is held against what is
// on disk.
std::string TextOf(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += word + " line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  return text;
}

using CliOnMac = CliTest;

TEST_F(CliOnMac, StartsOnThisSystem) {
  const CliResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_EQ(help.lines, UsageLines());
}

TEST_F(CliOnMac, CompressWithBackupThenRestore) {
  ApfsVolume volume;
  VORLANE_APFS_OR_SKIP(volume);
  const std::string a = TextOf("alpha", 20000), b = TextOf("beta", 8000);
  ASSERT_TRUE(MakeDirs(volume / "docs/sub"));
  ASSERT_TRUE(WriteFile(volume / "docs/a.txt", a));
  ASSERT_TRUE(WriteFile(volume / "docs/sub/b.c", b));
  const std::string backups = volume / "backups";

  const CliResult compressed = Run({"--json", "-v", "-R", "-o", backups, volume / "docs"});
  EXPECT_EQ(compressed.status, 0) << compressed.out;
  const auto items = ItemsByPath(compressed);
  ASSERT_EQ(items.size(), 2u) << compressed.out;
  for (const auto& [path, line] : items) {
    EXPECT_EQ(line["outcome"], "ok") << compressed.out;
    // The JSON values are strings, so they are converted first; compared as text, "9" would come
    // after "10".
    EXPECT_LT(std::stoll(line["after_bytes"]), std::stoll(line["original_bytes"])) << path;
    EXPECT_TRUE(IsItemCompressed(path)) << path;
  }
  EXPECT_EQ(ReadFile(volume / "docs/a.txt"), a);
  // The copy itself must stay uncompressed.
  EXPECT_FALSE(IsItemCompressed(backups + "/a.txt"));

  const CliResult again = Run({"--json", "-v", "-o", backups, volume / "docs/a.txt"});
  EXPECT_EQ(ItemsByPath(again)[volume / "docs/a.txt"]["verbose_detail"],
            "UF_COMPRESSED or com.apple.decmpfs set");

  const CliResult restored = Run({"--json", "--restore", "-R", "-o", backups, volume / "docs"});
  EXPECT_EQ(restored.status, 0) << restored.out;
  for (const auto& [path, line] : ItemsByPath(restored)) {
    EXPECT_EQ(line["outcome"] + " " + line["detail"], "ok (from backup)") << path;
    EXPECT_FALSE(IsItemCompressed(path)) << path;
  }
  // The content was already readable while compressed, so only the checks above show that the
  // compression is gone.
  EXPECT_EQ(ReadFile(volume / "docs/a.txt"), a);
  EXPECT_EQ(ReadFile(volume / "docs/sub/b.c"), b);
}

}  // namespace
}  // namespace vorlane::test
