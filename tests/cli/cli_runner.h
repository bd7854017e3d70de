// Runs the real vorlane-cli binary (VORLANE_CLI_PATH) in a scripted environment and captures
// what it prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/json_line.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {

struct CliResult {
  std::string out;                 // standard output as printed
  std::string err;                 // standard error (the tool never writes there)
  std::vector<std::string> lines;  // standard output split at "\n"
  int status = -1;                 // exit status; 128 + signal when killed
};

struct CliEnvironment {
  std::string home;         // HOME of the child
  std::string dataHome;     // XDG_DATA_HOME of the child; unset when empty
  std::string workingDir;   // working directory of the child; unchanged when empty
  bool asNobody = false;    // drop to uid/gid 65534 first (lets root meet permission errors)
};

CliResult RunCli(const std::vector<std::string>& args, const CliEnvironment& env);

// A fresh HOME (with XDG_DATA_HOME unset) and a work folder for each test.
class CliTest : public ::testing::Test {
 protected:
  CliTest();
  CliResult Run(const std::vector<std::string>& args) const;
  CliResult RunIn(const std::string& workingDir, const std::vector<std::string>& args) const;
  // Absolute path in the work folder; Make* create files and folders there.
  std::string W(const std::string& relative) const { return work_ / relative; }
  void MakeFile(const std::string& relative, const std::string& content = "data\n") const;
  void MakeDir(const std::string& relative) const;

  TempDir home_;
  TempDir work_;
};

// The tool's default backup folder (no trailing "/") for the HOME `home` with XDG_DATA_HOME
// unset: in the platform's folder of application data.
std::string DefaultBackupFolder(const std::string& home);
// Built for macOS: application data lives in ~/Library/Application Support whatever
// XDG_DATA_HOME says, and APFS refuses file names that are not UTF-8.
inline constexpr bool kMacos =
#ifdef __APPLE__
    true;
#else
    false;
#endif

// The usage text for the tool name vorlane-cli, line by line.
std::vector<std::string> UsageLines();
// Lines that begin with the prefix.
std::vector<std::string> LinesStartingWith(const CliResult& r, const std::string& prefix);
// The JSON lines of "type" "item", keyed by their "path"; each line must parse.
std::map<std::string, JsonLine> ItemsByPath(const CliResult& r);

}  // namespace vorlane::test
