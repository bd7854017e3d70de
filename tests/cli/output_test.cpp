// Text and JSON shapes of item lines and the summary, escaping of names, and the backup listing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/json_text.h"
#include "engine/format.h"
#include "engine/item.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"

namespace vorlane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Allocated size depends on the file system, so the expected lines are built from a measurement
// instead of from the length written.
int64_t Physical(const std::string& path) {
  ItemSizes sizes;
  EXPECT_TRUE(MeasureItemSize(path, &sizes)) << path;
  return sizes.physicalBytes;
}

// The order matters: the tests compare these lists with Keys(), which keeps the order of the line.
// A verbose run adds one more key at the end.
const std::vector<std::string> kItemKeys = {"type",        "outcome",        "dry_run",
                                            "action",      "path",           "original_bytes",
                                            "after_bytes", "saved_pct",      "detail"};
const std::vector<std::string> kSummaryKeys = {
    "type",    "dry_run", "processed",      "succeeded",   "dry_run_count",
    "skipped", "failed",  "original_bytes", "after_bytes", "saved_pct"};

TEST(JsonEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain name.txt", "plain name.txt"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\r\n\t", "\\r\\n\\t"},
      {std::string("\x01\x1f\x00z", 4), "\\u0001\\u001f\\u0000z"},
      {"\x7f/", "\x7f/"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes outside well-formed UTF-8 become surrogate escapes, one per byte.
      {"a\xff", "a\\udcff"},
      {"\x80", "\\udc80"},
      {"\xc0\x80", "\\udcc0\\udc80"},                                // overlong
      {"\xed\xa0\x80", "\\udced\\udca0\\udc80"},                     // encoded surrogate
      {"\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},          // above U+10FFFF
      {"\xe2\x82", "\\udce2\\udc82"},                                // cut at the end
      {"\xe2\x82" "A\xc3\xa9", "\\udce2\\udc82A\xc3\xa9"},           // cut in the middle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::JsonEscape(c.in), c.out) << ::testing::PrintToString(c.in);
    // The result has to be valid UTF-8 even when the input is not, or a strict JSON reader would
    // refuse the whole line.
    EXPECT_TRUE(IsValidUtf8(cli::JsonEscape(c.in)));
  }
}

class Output : public CliTest {};

TEST_F(Output, DryRunItemAndSummaryInTextAndJson) {
  MakeFile("f.txt", std::string(5000, 'x'));
  const std::string path = W("f.txt");
  // The slash is part of the value because the expected lines append the file name directly to it.
  const std::string b = W("b") + "/";
  const std::string size = FormatByteCount(Physical(path));
  // A dry run changes nothing, so the size before and after is the same and the saving is 0.0%.
  const std::string summary = "Summary: processed=1 ok=0 dry_run=1 skipped=0 failed=0 (" + size +
                              " -> " + size + ", 0.0% saved)";
  const std::string itemLine =
      "[DRY-RUN] Would compress 'f.txt' (" + size + ") (with backup to " + b + "f.txt)";

  // The empty string is the blank line that text mode prints ahead of the summary.
  EXPECT_THAT(Run({"-n", "-o", b, path}).lines, ElementsAre(itemLine, "", summary));
  EXPECT_THAT(Run({"-n", "-v", "-o", b, path}).lines,
              ElementsAre(itemLine, "    path=" + path + " | backup_dest=" + b + "f.txt", "",
                          summary));
  // Quiet wins over verbose: the item line and its indented detail both go, while the blank line
  // and the summary stay.
  EXPECT_THAT(Run({"-n", "-q", "-v", "-o", b, path}).lines, ElementsAre("", summary));

  // JSON: fixed key order, bare booleans, integers and two-decimal percentages; --quiet does
  // not silence it; "verbose_detail" only with --verbose.
  for (const bool verbose : {false, true}) {
    std::vector<std::string> args = {"--json", "-q", "-n", "-o", b, path};
    if (verbose) args.push_back("-v");
    const CliResult r = Run(args);
    // JSON mode prints no blank line, so one item and the summary make two lines. The assertion
    // also guards the indexing below.
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    const int64_t bytes = Physical(path);
    std::vector<std::string> itemKeys = kItemKeys;
    if (verbose) itemKeys.push_back("verbose_detail");
    // Comparing whole lines pins what a parser would let through, such as spacing, key order and
    // the two decimals in 0.00.
    const std::string expectedItem =
        "{\"type\":\"item\",\"outcome\":\"dry_run\",\"dry_run\":true,\"action\":\"compress\","
        "\"path\":\"" + path + "\",\"original_bytes\":" + std::to_string(bytes) +
        ",\"after_bytes\":" + std::to_string(bytes) +
        ",\"saved_pct\":0.00,\"detail\":\"(with backup to " + b + "f.txt)\"" +
        (verbose ? ",\"verbose_detail\":\"backup_dest=" + b + "f.txt\"" : "") + "}";
    EXPECT_EQ(r.lines[0], expectedItem);
    // Here "dry_run" is the number 1, while in the item line it is the bare word true.
    EXPECT_EQ(r.lines[1], "{\"type\":\"summary\",\"dry_run\":1,\"processed\":1,\"succeeded\":0,"
                          "\"dry_run_count\":1,\"skipped\":0,\"failed\":0,\"original_bytes\":" +
                              std::to_string(bytes) + ",\"after_bytes\":" +
                              std::to_string(bytes) + ",\"saved_pct\":0.00}");
    EXPECT_EQ(ParseJsonLine(r.lines[0]).Keys(), itemKeys);
    EXPECT_EQ(ParseJsonLine(r.lines[1]).Keys(), kSummaryKeys);
  }
}

TEST_F(Output, SkipAndErrorLines) {
  MakeFile("a.png");
  // One skipped and one failed target in the same run: only the skip has a detail line under -v,
  // and the failure alone makes the exit status 1.
  const CliResult r = Run({"-v", "-n", "-e", "png", W("a.png"), W("missing")});
  EXPECT_THAT(r.lines,
              ElementsAre("[SKIP] Excluded type '.png': " + W("a.png"),
                          "    detail=matched --exclude",
                          "[ERROR] Path does not exist or is inaccessible: " + W("missing"), "",
                          "Summary: processed=2 ok=0 dry_run=0 skipped=1 failed=1 (" +
                              FormatByteCount(0) + " -> " + FormatByteCount(0) + ", 0.0% saved)"));
  EXPECT_EQ(r.status, 1);

  // A real run this time, hence "dry_run":0. A skip is not a failure, so the status stays 0, and
  // the skipped file adds nothing to the byte totals.
  const CliResult json = Run({"--json", "-e", "png", W("a.png")});
  ASSERT_EQ(json.lines.size(), 2u);
  EXPECT_EQ(json.lines[1],
            "{\"type\":\"summary\",\"dry_run\":0,\"processed\":1,\"succeeded\":0,"
            "\"dry_run_count\":0,\"skipped\":1,\"failed\":0,\"original_bytes\":0,"
            "\"after_bytes\":0,\"saved_pct\":0.00}");
  EXPECT_EQ(json.status, 0);
}

// Names may hold any byte but "/" and NUL: JSON lines stay valid and give the exact bytes back;
// text lines print the name as it is.
TEST_F(Output, AwkwardNames) {
  std::vector<std::string> names = {
      "quote\"d", "back\\slash", "tab\tbed", "line\nfeed", "ctl\x01" "x", "caf\xc3\xa9", "it's"};
  // APFS refuses names that are not UTF-8.
  if (!kMacos) names.push_back("bad\xff" "byte");
  // Sets, so the test does not depend on the order in which the walk meets the files.
  std::set<std::string> expected;
  for (const std::string& n : names) {
    MakeFile("names/" + n);
    expected.insert(W("names/" + n));
  }
  const CliResult json = Run({"--json", "-n", "--no-backup", "-R", W("names")});
  std::set<std::string> got;
  for (const JsonLine& line : ParseJsonLines(json.lines)) {
    // Checked for the summary line too, since it is parsed along with the items.
    ASSERT_TRUE(line.ok) << line.error;
    if (line["type"] == "item") got.insert(line["path"]);
  }
  EXPECT_EQ(got, expected);
  if (!kMacos) {
    // Looks at the raw output as well, so the escape itself is pinned and not just the result of
    // decoding it.
    EXPECT_NE(json.out.find("bad\\udcffbyte"), std::string::npos);
  }

  const CliResult text = Run({"-n", "--no-backup", "-R", W("names")});
  for (const std::string& n : names) {
    // Searches the whole output instead of single lines, because the name with a line feed spans
    // two of them. The closing quote and bracket make sure nothing is added to the name.
    EXPECT_NE(text.out.find("[DRY-RUN] Would compress '" + n + "' ("), std::string::npos) << n;
  }
}

// An independent decoder: Python's json.loads and os.fsencode give the original bytes back.
TEST_F(Output, PythonDecodesNamesLosslessly) {
  if (Shell("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  if (kMacos) GTEST_SKIP() << "APFS refuses names that are not UTF-8";
  // Mixes two bytes that never occur in UTF-8, a valid two-byte character, an encoded surrogate,
  // and a quote and line feed that JSON must escape.
  const std::string name = "x\xff\xfe\xc3\xa9\xed\xa0\x80\"\n";
  MakeFile("py/" + name);
  const CliResult json = Run({"--json", "-n", "--no-backup", "-R", W("py")});
  ASSERT_TRUE(WriteFile(W("out.jsonl"), json.out));
  // Opening the file as UTF-8 makes Python raise an error on a stray byte. The path is printed as
  // hex so that its line feed and odd bytes pass through the pipe unchanged.
  const std::string script =
      "import json,os,sys\n"
      "for l in open(sys.argv[1],encoding='utf-8'):\n"
      "  o=json.loads(l)\n"
      "  if o['type']=='item': sys.stdout.write(os.fsencode(o['path']).hex())\n";
  ASSERT_TRUE(WriteFile(W("check.py"), script));
  FILE* p = popen(("python3 " + ShellQuote(W("check.py")) + " " + ShellQuote(W("out.jsonl")))
                      .c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Each path byte takes two hex digits, so the 4095 usable bytes hold a path of up to 2047 bytes.
  char buffer[4096] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, p);
  // Also fails when the script ended with an error, for example because json.loads refused a line.
  ASSERT_EQ(pclose(p), 0);
  std::string expectedHex;
  // The unsigned type matters: a negative char would be widened to an int and print as ffffffff,
  // not ff.
  for (unsigned char c : W("py/" + name)) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    expectedHex += h;
  }
  EXPECT_EQ(std::string(buffer, n), expectedHex);
}

class ListBackupsTest : public CliTest {};

TEST_F(ListBackupsTest, MissingAndEmptyDirectory) {
  const std::string dir = W("backups");
  // Has to run before the folder is made below. A missing folder gives a single "backups" object
  // with the path as typed, whereas an existing one gives a header whose path ends in a slash.
  EXPECT_THAT(Run({"--list-backups", "--json", "-o", dir}).lines,
              ElementsAre("{\"type\":\"backups\",\"dir\":\"" + dir +
                          "\",\"count\":0,\"items\":[]}"));
  EXPECT_THAT(Run({"--list-backups", "-o", dir}).lines,
              ElementsAre("Backup directory does not exist: " + dir));
  MakeDir("backups");
  const CliResult json = Run({"--list-backups", "--json", "-o", dir});
  EXPECT_THAT(json.lines, ElementsAre("{\"type\":\"backups_header\",\"dir\":\"" + dir + "/\"}"));
  EXPECT_EQ(json.status, 0);
  // Several trailing slashes shrink to one, and -q does not silence the listing.
  EXPECT_THAT(Run({"--list-backups", "-q", "-o", dir + "///"}).lines,
              ElementsAre("Backups in " + dir + "/:", "Total backup items: 0"));
}

TEST_F(ListBackupsTest, EntriesInBothFormats) {
  MakeFile("backups/report.txt", std::string(3000, 'r'));
  MakeFile("backups/.hidden", "h");
  // Only the top level is listed: the folder is one entry with its measured size, and inner.txt
  // gets no line of its own.
  MakeFile("backups/folder/inner.txt", std::string(2000, 'i'));
  const std::string dir = W("backups");
  std::vector<std::string> textEntries;
  std::vector<std::string> jsonEntries;
  // The expected sizes come from the same measuring function as the engine's, for the folder as
  // well as the files.
  for (const std::string name : {"report.txt", ".hidden", "folder"}) {
    const std::string path = dir + "/" + name;
    ItemSizes sizes;
    ASSERT_TRUE(MeasureItemSize(path, &sizes));
    textEntries.push_back("  " + name + "  (" + FormatByteCount(sizes.physicalBytes) +
                          ")  ->  " + path);
    jsonEntries.push_back("{\"type\":\"backup_item\",\"name\":\"" + name + "\",\"path\":\"" +
                          path + "\",\"is_dir\":" + (name == "folder" ? "1" : "0") +
                          ",\"logical_bytes\":" + std::to_string(sizes.logicalBytes) +
                          ",\"physical_bytes\":" + std::to_string(sizes.physicalBytes) + "}");
  }
  // A target on the command line does not change the listing. The five lines are the heading,
  // three entries and the total.
  const CliResult text = Run({"--list-backups", "-o", dir, "ignored-target"});
  ASSERT_EQ(text.lines.size(), 5u) << text.out;
  EXPECT_EQ(text.lines.front(), "Backups in " + dir + "/:");
  EXPECT_EQ(text.lines.back(), "Total backup items: 3");
  // Drops the heading and the total; the order of the entries between them is left open.
  EXPECT_THAT(std::vector<std::string>(text.lines.begin() + 1, text.lines.end() - 1),
              UnorderedElementsAreArray(textEntries));
  EXPECT_EQ(text.status, 0);

  const CliResult json = Run({"--list-backups", "--json", "-o", dir});
  // A header and three entries: JSON mode has no line for the total.
  ASSERT_EQ(json.lines.size(), 4u) << json.out;
  EXPECT_EQ(json.lines.front(), "{\"type\":\"backups_header\",\"dir\":\"" + dir + "/\"}");
  EXPECT_THAT(std::vector<std::string>(json.lines.begin() + 1, json.lines.end()),
              UnorderedElementsAreArray(jsonEntries));
}

TEST_F(ListBackupsTest, UnreadableDirectory) {
  MakeFile("backups/x", "x");
  // The nobody user must be able to pass through the work folder, so that the only thing refused
  // is the backup folder itself.
  ASSERT_EQ(chmod(work_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(W("backups").c_str(), 0), 0);
  CliEnvironment env;
  env.home = home_.path();
  env.workingDir = "/";
  // Root reads a folder whatever its mode, so a root run has to give up its rights for the mode 0
  // to count.
  env.asNobody = geteuid() == 0;
  if (!env.asNobody && access(W("backups").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads folders without permission";
  // Text mode shows an unreadable folder just like an empty one, while JSON mode prints nothing at
  // all, not even the header, and still exits with 0.
  EXPECT_THAT(RunCli({"--list-backups", "-o", W("backups")}, env).lines,
              ElementsAre("Backups in " + W("backups") + "/:", "Total backup items: 0"));
  const CliResult json = RunCli({"--list-backups", "--json", "-o", W("backups")}, env);
  EXPECT_TRUE(json.lines.empty()) << json.out;
  EXPECT_EQ(json.status, 0);
}

}  // namespace
}  // namespace vorlane::test
