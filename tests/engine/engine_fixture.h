// The fixture of the engine tests that run operations: the settings they pass (a program's,
// changed by a test where it scripts a seam) and the text of the last failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/backup.h"
#include "engine/settings.h"

namespace vorlane::test {

class EngineOperationTest : public ::testing::Test {
 protected:
  explicit EngineOperationTest(EngineSettings settings = WindowedProgramSettings())
      : settings_(std::move(settings)) {}

  struct Restored {
    bool ok = false;
    bool usedBackup = false;
  };
  Restored Restore(const std::string& item, const std::string& backup) {
    Restored r;
    r.ok = RestoreItemFromBackup(item, backup, settings_, &r.usedBackup, &error_);
    return r;
  }

  // The copy's path, or "" when BackupItem failed; its result and the path must agree.
  std::string Backup(const std::string& item, const std::string& directory) {
    std::string copy = "not set";
    const bool made = BackupItem(item, directory, settings_, &copy, &error_);
    EXPECT_EQ(made, !copy.empty()) << error_;
    return copy;
  }

  EngineSettings settings_;
  std::string error_;
};

}  // namespace vorlane::test
