// The two programs' engine settings, and which failure texts only the command-line tool shows.
#include <gtest/gtest.h>

#include "engine/settings.h"

namespace vorlane::test {
namespace {

// No prefix here is the beginning of another, so a folder name that matches one program's prefix
// cannot match the other's. The two rules are opposite as well: only the command-line settings
// fall back to restoring in place, and only the windowed ones refuse a quoted backup folder.
TEST(EngineSettingsTest, EachProgramHasItsOwnFoldersAndRules) {
  const EngineSettings window = WindowedProgramSettings(), cli = CommandLineSettings();
  EXPECT_EQ(window.compressPrefix, ".vorlane_tmp_");
  EXPECT_EQ(window.restorePrefix, ".vorlane_rb_");
  EXPECT_FALSE(window.restoreFallbackInPlace);
  EXPECT_TRUE(window.refuseQuotedBackupFolder);
  EXPECT_EQ(cli.compressPrefix, ".vorlane_cli_tmp_");
  EXPECT_EQ(cli.restorePrefix, ".vorlane_cli_rb_");
  EXPECT_TRUE(cli.restoreFallbackInPlace);
  EXPECT_FALSE(cli.refuseQuotedBackupFolder);
  // What both programs share: a lock wait of two minutes (120000 ms), work in place, and no
  // replacement functions set for swap and move.
  for (const EngineSettings& s : {window, cli}) {
    EXPECT_EQ(s.lockWaitMilliseconds, 120000);
    EXPECT_TRUE(s.inPlace);
    EXPECT_EQ(s.swap, nullptr);
    EXPECT_EQ(s.move, nullptr);
  }
}

// The whole text must match: "Invalid parent directory" without its full stop is not recognised,
// so rewording a message in the engine also changes which program shows it.
TEST(EngineSettingsTest, TextsTheWindowedProgramSaysInItsOwnWords) {
  struct Case {
    std::string text;
    bool commandLineOnly;
  };
  const Case cases[] = {
      {"Invalid or inaccessible target path.", true},
      {"Invalid or missing target path.", true},
      {"Invalid parent directory.", true},
      {"Unable to create temporary directory.", true},
      {"Unable to create temporary restore directory.", true},
      {"Unable to replace target with restored item.", true},
      // Every other text reaches both programs.
      {"Unable to replace original item with compressed copy.", false},
      {"Transparent compression is not supported on this file system: /x", false},
      {"Another operation is working on this item; nothing was changed: /x", false},
      {"", false},
      {"Invalid parent directory", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCommandLineOnlyText(c.text), c.commandLineOnly) << c.text;
}

}  // namespace
}  // namespace vorlane::test
