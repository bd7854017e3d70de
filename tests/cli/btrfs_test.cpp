// Real compress and restore runs on a btrfs loop volume (root only; skipped with the reason
// otherwise): sizes, text and JSON lines, backups of same-named items, and failures.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/support/btrfs_volume.h"

namespace vorlane::test {
namespace {

using ::testing::ElementsAre;

// Puts files on a mounted btrfs volume, runs the command-line tool on them and holds its output
// against the state on disk. Tests write their input with Put, then Sync the volume where physical
// sizes matter, run the tool and read the result as plain lines or through ItemsByPath. Many tests
// chain runs, so a restore depends on the copies or the compressed state that an earlier run left.
// The repetitive text made here shrinks well, and the differing words make one file's content
// distinguishable from another's.
std::string TextOf(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += word + " line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  }
  return text;
}

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. A failed
// measurement is reported with the path and the run continues.
int64_t Physical(const std::string& path) {
  ItemSizes sizes;
  EXPECT_TRUE(MeasureItemSize(path, &sizes)) << path;
  return sizes.physicalBytes;
}

// Looks only at the direct entries of the folder. A folder that cannot be opened counts as having
// none.
bool HasTemporaryDirectory(const std::string& folder) {
  bool found = false;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      // rfind with position 0 tests the start of the name only, so ".vorlane_x" matches and
      // "a.vorlane_x" does not.
      if (std::string(e->d_name).rfind(".vorlane_", 0) == 0) found = true;
    }
    closedir(dir);
  }
  return found;
}

class Btrfs : public CliTest {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can take a mounted volume for
    // granted.
    if (!volume_.usable()) GTEST_SKIP() << volume_.skipReason();
  }
  std::string V(const std::string& relative) const { return volume_ / relative; }
  void Put(const std::string& relative, const std::string& content) const {
    // The folders before the last slash are created first: "docs/sub/b.c" needs "docs/sub", while
    // "c.txt" goes straight to the root of the volume.
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_TRUE(MakeDirs(V(relative.substr(0, slash))));
    }
    ASSERT_TRUE(WriteFile(V(relative), content));
  }

  // GoogleTest builds a new fixture for each test, so files and backups of one test are not held
  // by the volume object of another.
  BtrfsVolume volume_;
};

TEST_F(Btrfs, CompressWithBackupThenRestoreFromIt) {
  const std::string a = TextOf("alpha", 6000), b = TextOf("beta", 3000);
  Put("docs/a.txt", a);
  Put("docs/sub/b.c", b);
  // Blocks are allocated when data is written out, so without this the sizes measured before the
  // compression could be too small.
  volume_.Sync();
  const std::string backups = V("backups");

  const CliResult compressed = Run({"--json", "-v", "-R", "-o", backups, V("docs")});
  EXPECT_EQ(compressed.status, 0) << compressed.out;
  const auto items = ItemsByPath(compressed);
  ASSERT_EQ(items.size(), 2u) << compressed.out;
  for (const auto& [path, line] : items) {
    const int64_t before = std::stoll(line["original_bytes"]);
    const int64_t after = std::stoll(line["after_bytes"]);
    EXPECT_EQ(line["outcome"], "ok") << compressed.out;
    EXPECT_EQ(line["action"], "compress");
    EXPECT_EQ(line["detail"], "");
    EXPECT_LT(after, before) << path;
    // The percentage is worked out again from the two reported sizes, so the line must agree with
    // itself to two decimals.
    EXPECT_EQ(line["saved_pct"], FormatFixed(SavingsPercent(before, after), 2));
    // Only the file name is appended: the copy of docs/sub/b.c is expected at backups/b.c.
    EXPECT_EQ(line["verbose_detail"], "backup_dest=" + backups + "/" + FileNameOf(path));
    EXPECT_TRUE(IsItemCompressed(path)) << path;
  }
  EXPECT_EQ(ReadFile(V("docs/a.txt")), a);
  EXPECT_EQ(ReadFile(backups + "/a.txt"), a);
  EXPECT_FALSE(HasTemporaryDirectory(V("docs")));

  // A second run finds the items compressed.
  const CliResult again = Run({"--json", "-v", "-o", backups, V("docs/a.txt")});
  EXPECT_EQ(ItemsByPath(again)[V("docs/a.txt")]["verbose_detail"],
            "UF_COMPRESSED or com.apple.decmpfs set");
  // An item that is already compressed is no failure, so the status stays 0.
  EXPECT_EQ(again.status, 0);

  // Measured before the preview, whose line has to name the size the item takes up now.
  const std::string size = FormatByteCount(Physical(V("docs/a.txt")));
  const CliResult preview = Run({"-n", "--restore", "-o", backups, V("docs/a.txt")});
  EXPECT_EQ(preview.lines.at(0), "[DRY-RUN] Would restore 'a.txt' (" + size +
                                     ") (from backup: " + backups + "/a.txt)");

  const CliResult restored = Run({"--json", "-v", "--restore", "-R", "-o", backups, V("docs")});
  EXPECT_EQ(restored.status, 0) << restored.out;
  for (const auto& [path, line] : ItemsByPath(restored)) {
    EXPECT_EQ(line["outcome"] + " " + line["action"] + " " + line["detail"],
              "ok restore (from backup)");
    EXPECT_EQ(line["verbose_detail"], "backup=" + backups + "/" + FileNameOf(path));
    EXPECT_FALSE(IsItemCompressed(path)) << path;
  }
  EXPECT_EQ(ReadFile(V("docs/a.txt")), a);
  EXPECT_EQ(ReadFile(V("docs/sub/b.c")), b);
  // The real content is not empty, so a copy kept under "sub" would give a size above 0 here.
  EXPECT_EQ(ReadFile(backups + "/sub/b.c").size(), 0u) << "copies are kept flat, by name";
  EXPECT_EQ(ReadFile(backups + "/b.c"), b);
  EXPECT_FALSE(HasTemporaryDirectory(V("docs")));
  // Restoring grows the items, which shows as 0 % saved.
  EXPECT_EQ(ParseJsonLine(restored.lines.back())["saved_pct"], "0.00");
}

TEST_F(Btrfs, TextLinesAndInPlaceDecompression) {
  const std::string content = TextOf("gamma", 5000);
  Put("c.txt", content);
  volume_.Sync();
  // The sizes are measured around the run, as the expected lines below are built from them.
  const int64_t before = Physical(V("c.txt"));
  const CliResult compressed = Run({"--no-backup", "-v", V("c.txt")});
  const int64_t after = Physical(V("c.txt"));
  const std::string pct = FormatFixed(SavingsPercent(before, after), 1);
  // ElementsAre wants exactly these four lines, the empty one before the summary included. With a
  // single item, the summary repeats the sizes and percentage of its line.
  EXPECT_THAT(compressed.lines,
              ElementsAre("[OK] Compressed 'c.txt' (" + FormatByteCount(before) + " -> " +
                              FormatByteCount(after) + ", " + pct + "% saved)",
                          "    path=" + V("c.txt") + " | backup=disabled", "",
                          "Summary: processed=1 ok=1 dry_run=0 skipped=0 failed=0 (" +
                              FormatByteCount(before) + " -> " + FormatByteCount(after) + ", " +
                              pct + "% saved)"));
  EXPECT_EQ(compressed.status, 0);

  // No copy in the backup directory: the compressed item is decompressed in place.
  const std::string backups = V("backups");
  const CliResult preview = Run({"-n", "-v", "--restore", "-o", backups, V("c.txt")});
  EXPECT_EQ(preview.lines.at(0), "[DRY-RUN] Would restore 'c.txt' (" + FormatByteCount(after) +
                                     ") (in-place decompression)");
  EXPECT_EQ(preview.lines.at(1), "    path=" + V("c.txt") + " | mode=in-place-decompress");

  const CliResult restored = Run({"--restore", "-o", backups, V("c.txt")});
  const int64_t back = Physical(V("c.txt"));
  // Here the arrow runs from the compressed size to the size after decompression, and no
  // percentage follows.
  EXPECT_EQ(restored.lines.at(0), "[RESTORED] 'c.txt' (" + FormatByteCount(after) + " -> " +
                                      FormatByteCount(back) + ") (in-place)");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(ReadFile(V("c.txt")), content);
  EXPECT_FALSE(IsItemCompressed(V("c.txt")));
  EXPECT_FALSE(HasTemporaryDirectory(volume_.mountPoint()));
}

// Two items named x in different folders each get their own copy back; an item whose name
// only matches another item's copy is decompressed in place, never given that content.
TEST_F(Btrfs, SameNamedItemsRestoreTheirOwnContent) {
  const std::map<std::string, std::string> content = {
      {"a/x", TextOf("from a", 4000)}, {"b/x", TextOf("from b", 4000)},
      {"c/x", TextOf("from c", 4000)}};
  for (const auto& [rel, text] : content) Put(rel, text);
  volume_.Sync();
  const std::string backups = V("backups");

  const CliResult compressed =
      Run({"--json", "-v", "-o", backups, V("a/x"), V("b/x")});
  ASSERT_EQ(compressed.status, 0) << compressed.out;
  auto items = ItemsByPath(compressed);
  // The detail is "backup_dest=" followed by the path, so cutting off the prefix leaves the path
  // of the copy.
  const std::string copyA = items[V("a/x")]["verbose_detail"].substr(strlen("backup_dest="));
  const std::string copyB = items[V("b/x")]["verbose_detail"].substr(strlen("backup_dest="));
  // The item given first gets the plain name; the second needs another name, or it would overwrite
  // the first copy.
  EXPECT_EQ(copyA, backups + "/x");
  EXPECT_NE(copyB, copyA);
  EXPECT_EQ(ReadFile(copyA), content.at("a/x"));
  EXPECT_EQ(ReadFile(copyB), content.at("b/x"));
  // Compressed without a backup, c/x now shares its name with the copy backups/x, which holds the
  // content of a/x.
  ASSERT_EQ(Run({"--no-backup", V("c/x")}).status, 0);

  // Change the compressed items, so that only a restore from the right copy brings each back.
  for (const char* rel : {"a/x", "b/x"}) {
    // c/x is left out, because decompression in place can only bring back what the file itself
    // holds.
    ASSERT_TRUE(WriteFile(V(rel), "changed since the backup\n"));
  }
  const CliResult preview = Run({"--json", "-v", "-n", "--restore", "-o", backups, V("a/x"),
                                 V("b/x"), V("c/x")});
  items = ItemsByPath(preview);
  EXPECT_EQ(items[V("a/x")]["detail"], "(from backup: " + copyA + ")");
  EXPECT_EQ(items[V("b/x")]["detail"], "(from backup: " + copyB + ")");
  EXPECT_EQ(items[V("c/x")]["detail"], "(in-place decompression)");

  const CliResult restored =
      Run({"--json", "-v", "--restore", "-o", backups, V("a/x"), V("b/x"), V("c/x")});
  EXPECT_EQ(restored.status, 0) << restored.out;
  items = ItemsByPath(restored);
  EXPECT_EQ(items[V("a/x")]["verbose_detail"], "backup=" + copyA);
  EXPECT_EQ(items[V("b/x")]["verbose_detail"], "backup=" + copyB);
  EXPECT_EQ(items[V("c/x")]["verbose_detail"], "mode=in-place-decompress");
  // Taken together, a/x and b/x have lost the changed text and c/x still has its own.
  for (const auto& [rel, text] : content) EXPECT_EQ(ReadFile(V(rel)), text) << rel;
}

// Copies kept inside the tree being compressed stay uncompressed, one per item, run after run.
// Spaces at either end of a folder's name are part of it: the walk acts on the files of that
// folder, never on those of a sibling whose name lacks the spaces.
TEST_F(Btrfs, FoldersNamedWithSpacesAreWalkedByTheirExactNames) {
  struct Case {
    std::string folder;
    bool sibling;  // a folder "d" beside it
  };
  // Covers one trailing, one leading and two trailing spaces, each with and without the sibling
  // "d".
  const std::vector<Case> cases = {{"d ", true},  {"d ", false},  {" d", true},
                                   {" d", false}, {"d  ", true}, {"d  ", false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Adds the quoted folder name to failure messages, so that the spaces can be seen.
    SCOPED_TRACE("'" + c.folder + "'" + (c.sibling ? " beside 'd'" : ""));
    // The cases share one volume, so each works under a root of its own, "t0" to "t5".
    const std::string root = "t" + std::to_string(i);
    const std::string spaced = root + "/" + c.folder + "/in.txt", plain = root + "/d/in.txt";
    // Word and length both differ, so content taken from the wrong folder shows up in the
    // comparisons.
    const std::string own = TextOf("own", 4000), other = TextOf("other", 3000);
    Put(spaced, own);
    if (c.sibling) Put(plain, other);
    volume_.Sync();
    std::vector<std::string> expected = {V(spaced)};
    if (c.sibling) expected.push_back(V(plain));
    // Sorted so that the list can be compared directly with the paths in the order pathsOf returns
    // them.
    std::sort(expected.begin(), expected.end());
    // Checks the outcome of each reported item and returns the paths, so one comparison finds both
    // missing and extra items.
    const auto pathsOf = [](const CliResult& r, const std::string& outcome) {
      std::vector<std::string> paths;
      for (const auto& [path, line] : ItemsByPath(r)) {
        EXPECT_EQ(line["outcome"], outcome) << r.out;
        paths.push_back(path);
      }
      return paths;
    };
    // The name gives "t0_backups" beside "t0", so the walk over the root does not meet the copies.
    const std::string backups = V(root + "_backups");

    const CliResult preview = Run({"--json", "-R", "-n", "-o", backups, V(root)});
    EXPECT_EQ(pathsOf(preview, "dry_run"), expected);
    // Excluding "d" leaves the folder whose name has spaces alone.
    const CliResult excluded = Run({"--json", "-R", "-n", "--exclude-dir", "d", V(root)});
    const auto excludedItems = ItemsByPath(excluded);
    EXPECT_EQ(excludedItems.count(V(spaced)), 1u) << excluded.out;
    // An excluded folder is itself reported, as one item under its own path. Without the sibling
    // there is nothing to exclude and no such line.
    EXPECT_EQ(excludedItems.count(V(root + "/d")), c.sibling ? 1u : 0u) << excluded.out;

    const CliResult compressed = Run({"--json", "-R", "-o", backups, V(root)});
    EXPECT_EQ(compressed.status, 0) << compressed.out;
    EXPECT_EQ(pathsOf(compressed, "ok"), expected);
    EXPECT_TRUE(IsItemCompressed(V(spaced)));
    EXPECT_EQ(ReadFile(V(spaced)), own);
    // Each file was backed up once, as itself.
    std::vector<std::string> copies = {ReadFile(backups + "/in.txt"),
                                       ReadFile(backups + "/in (2).txt")};
    // Without a sibling the second original is empty, so the second copy must read as empty as
    // well.
    std::vector<std::string> originals = {own, c.sibling ? other : std::string()};
    // Which file gets "in.txt" and which "in (2).txt" depends on the order of the walk, so both
    // lists are sorted before they are compared.
    std::sort(copies.begin(), copies.end());
    std::sort(originals.begin(), originals.end());
    // Comparing inside EXPECT_TRUE prints the short message on a mismatch instead of thousands of
    // lines of content.
    EXPECT_TRUE(copies == originals) << "the backups hold other content";
    if (c.sibling) {
      EXPECT_TRUE(IsItemCompressed(V(plain)));
      EXPECT_EQ(ReadFile(V(plain)), other);
    }

    const CliResult restored = Run({"--json", "-R", "--restore", "-o", backups, V(root)});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(pathsOf(restored, "ok"), expected);
    for (const auto& [path, line] : ItemsByPath(restored)) {
      EXPECT_EQ(line["detail"], "(from backup)") << path;
      EXPECT_FALSE(IsItemCompressed(path)) << path;
    }
    EXPECT_EQ(ReadFile(V(spaced)), own);
    if (c.sibling) {
      EXPECT_EQ(ReadFile(V(plain)), other);
    }
  }
}

// The walk over the tree meets the folder that holds the copies. They must be neither compressed
// nor backed up again.
TEST_F(Btrfs, BackupDirectoryInsideTheTree) {
  const std::string content = TextOf("zeta", 3000);
  Put("tree/f.txt", content);
  volume_.Sync();
  const std::string backups = V("tree/backups");
  // The copies exist only after the first run, so it is the second that meets them from its start.
  for (int run = 0; run < 2; ++run) {
    const CliResult r = Run({"-R", "-o", backups, V("tree")});
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_TRUE(IsItemCompressed(V("tree/f.txt")));
  EXPECT_FALSE(IsItemCompressed(backups));
  EXPECT_EQ(ReadFile(backups + "/f.txt"), content);
  // Names starting with a dot are not counted, which leaves out "." and "..".
  int entries = 0;
  if (DIR* dir = opendir(backups.c_str())) {
    while (const dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
  }
  // A second copy, such as one of the copy itself, would raise this to 2.
  EXPECT_EQ(entries, 1);
}

// The engine's failure text is reported as the detail, and the run goes on.
TEST_F(Btrfs, FailuresCarryTheEngineText) {
  const std::string content = TextOf("delta", 3000);
  Put("locked.txt", content);
  Put("free.txt", content);
  volume_.Sync();
  // The immutable flag makes the kernel refuse changes to the file, even from root.
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(V("locked.txt"))), 0);
  // The locked item comes first, so an "ok" for the other one shows that the run went on after the
  // failure.
  const CliResult r = Run({"--json", "--no-backup", V("locked.txt"), V("free.txt")});
  // The flag is cleared before the checks, so a failed check cannot leave the file locked.
  Shell("chattr -i " + ShellQuote(V("locked.txt")));
  auto items = ItemsByPath(r);
  EXPECT_EQ(items[V("locked.txt")]["outcome"], "fail") << r.out;
  EXPECT_EQ(items[V("locked.txt")]["action"], "compress");
  EXPECT_NE(items[V("locked.txt")]["detail"], "");
  // A failed item reports its size as unchanged, so it adds nothing to the savings.
  EXPECT_EQ(items[V("locked.txt")]["original_bytes"], items[V("locked.txt")]["after_bytes"]);
  EXPECT_EQ(items[V("free.txt")]["outcome"], "ok");
  // One failure is enough for status 1, though the other item succeeded.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(V("locked.txt")), content);
  EXPECT_FALSE(HasTemporaryDirectory(volume_.mountPoint()));

  // Restoring a compressed item that may not be changed fails the same way.
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(V("free.txt"))), 0);
  const CliResult restore = Run({"--json", "--restore", V("free.txt")});
  Shell("chattr -i " + ShellQuote(V("free.txt")));
  items = ItemsByPath(restore);
  EXPECT_EQ(items[V("free.txt")]["outcome"] + " " + items[V("free.txt")]["action"],
            "fail restore")
      << restore.out;
  EXPECT_NE(items[V("free.txt")]["detail"], "");
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(ReadFile(V("free.txt")), content);
}

// Items the engine refuses to copy or replace: a symbolic link, names with a double quote or a
// line feed. Each is one failure with the engine's words; nothing is changed.
TEST_F(Btrfs, RefusedItems) {
  const std::string content = TextOf("epsilon", 2000);
  Put("real.txt", content);
  // The link points to a regular file on the same volume that could itself be compressed, so the
  // refusal is due to the link.
  ASSERT_EQ(symlink(V("real.txt").c_str(), V("link.txt").c_str()), 0);
  Put("say \"hi\".txt", content);
  Put("two\nlines.txt", content);
  volume_.Sync();
  // Each name gets a run of its own, so the status of 1 belongs to that item alone.
  for (const std::string name : {"link.txt", "say \"hi\".txt", "two\nlines.txt"}) {
    const CliResult r = Run({"--json", "--no-backup", V(name)});
    auto items = ItemsByPath(r);
    EXPECT_EQ(items[V(name)]["outcome"] + " " + items[V(name)]["action"] + " " +
                  items[V(name)]["detail"],
              "fail compress Invalid or inaccessible target path.")
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(V(name)), content);
  }
  // Reading link.txt gives the content of real.txt, so this separate check is needed to show that
  // the target was not compressed through the link.
  EXPECT_FALSE(IsItemCompressed(V("real.txt")));
}

// A link met inside a walked tree is never followed, whatever it points at: each gets a skip
// line with its text, nothing outside the tree is written, and the run succeeds.
TEST_F(Btrfs, WalkLeavesLinksUnfollowed) {
  const std::string content = TextOf("zeta", 2000);
  Put("tree/in.txt", content);
  Put("outside/o.txt", content);
  volume_.Sync();
  struct Link {
    std::string name, text;
  };
  // Covers a relative link to a file, one without a target, an absolute link to a folder and a
  // link to the root directory.
  const std::vector<Link> links = {{"to_file", "../outside/o.txt"},
                                   {"dangling", "gone"},
                                   {"to_folder", V("outside")},
                                   {"to_root", "/"}};
  for (const Link& l : links)
    ASSERT_EQ(symlink(l.text.c_str(), V("tree/" + l.name).c_str()), 0) << l.name;
  struct stat before {};
  // The time is kept so that even a rewrite of the outside file with equal content would be
  // noticed.
  ASSERT_EQ(stat(V("outside/o.txt").c_str(), &before), 0);

  const CliResult r = Run({"--json", "-v", "--no-backup", "-R", V("tree")});
  auto items = ItemsByPath(r);
  // The five are in.txt and the four links. Anything reached through a link would add to the
  // count.
  ASSERT_EQ(items.size(), 5u) << r.out;
  EXPECT_EQ(items[V("tree/in.txt")]["outcome"], "ok");
  for (const Link& l : links) {
    JsonLine& line = items[V("tree/" + l.name)];
    EXPECT_EQ(line["outcome"] + " " + line["action"] + " " + line["detail"] + " " +
                  line["verbose_detail"],
              "skip walk Symbolic link (not followed) target=" + l.text);
  }
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat after {};
  ASSERT_EQ(stat(V("outside/o.txt").c_str(), &after), 0);
  // Seconds and nanoseconds are both compared, as a write within the same second changes only the
  // latter.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_FALSE(IsItemCompressed(V("outside/o.txt")));
  // The same skip in plain text, where the path follows the reason after a colon and the target is
  // not shown.
  const CliResult text = Run({"-n", "--no-backup", "-R", V("tree")});
  EXPECT_THAT(LinesStartingWith(text, "[SKIP] Symbolic link (not followed): " + V("tree/to_root")),
              ElementsAre("[SKIP] Symbolic link (not followed): " + V("tree/to_root")));
}

// A failure line names each path once: the item's own path after the text, and a node inside a
// folder where the text is about that node.
TEST_F(Btrfs, FailureLinesNameEachPathOnce) {
  const std::string content = TextOf("eta", 2000);
  Put("locked.txt", content);
  Put("folder/inner.txt", content);
  MakeFile("plain.txt", content);  // on the work folder's file system, not btrfs
  volume_.Sync();
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(V("locked.txt")) + " " +
                  ShellQuote(V("folder/inner.txt"))), 0);
  const std::string immutable = "The item may not be modified (immutable): ";
  struct Case {
    // The full line expected for the target in plain text mode.
    std::string target, line;
  };
  // For the file, the line is the text and its path. For the folder, the text already names
  // inner.txt, the node that was refused, and the folder follows as the item.
  std::vector<Case> cases = {
      {V("locked.txt"), "[ERROR] " + immutable + V("locked.txt")},
      {V("folder"), "[ERROR] " + immutable + V("folder/inner.txt") + ": " + V("folder")},
  };
  // Only where the work folder is not btrfs too is the refusal of the file system met.
  if (Shell("test \"$(stat -f -c %T " + ShellQuote(W("")) + ")\" != btrfs") == 0) {
    cases.push_back({W("plain.txt"), "[ERROR] Transparent compression is not supported on this "
                                   "file system: " + W("plain.txt")});
  }
  for (const Case& c : cases) {
    const CliResult r = Run({"--no-backup", c.target});
    // Exactly one error line is allowed, so the same failure reported twice would be caught.
    EXPECT_THAT(LinesStartingWith(r, "[ERROR]"), ElementsAre(c.line)) << r.out;
    const CliResult json = Run({"--json", "--no-backup", c.target});
    auto items = ItemsByPath(json);
    // Detail and path from the JSON run, joined in the same way, must give the plain text line
    // again.
    EXPECT_EQ("[ERROR] " + items[c.target]["detail"] + ": " + c.target, c.line) << json.out;
  }
  // The flags are cleared only after the loop, because each target is run twice and must fail both
  // times.
  Shell("chattr -i " + ShellQuote(V("locked.txt")) + " " + ShellQuote(V("folder/inner.txt")));
}

}  // namespace
}  // namespace vorlane::test
