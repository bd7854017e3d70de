// Starting a program with an argument list and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace vorlane {

struct ToolResult {
  bool started = false;
  int exitStatus = -1;    // -1 when it did not start or died by a signal
  bool succeeded = false; // started, exited normally with status 0
  std::string errorText;  // standard error lines joined by "\n", up to the first empty line
};

// Runs `tool` with `args` (argv[1..]) in `workingDirectory` (empty: the current one).
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& workingDirectory, bool collectStderr);

// Copy-tool argument lists on macOS, by the system's major version.
std::vector<std::string> CompressCopyArguments(int osMajorVersion, const std::string& source,
                                               const std::string& destination);
std::vector<std::string> PlainCopyArguments(const std::string& source,
                                            const std::string& destination);
// Argument lists of the tools that clear the compression marks of a tree on macOS: the
// compressed flag (chflags), then the compression attribute (xattr).
std::vector<std::string> ClearFlagArguments(const std::string& item);
std::vector<std::string> ClearAttributeArguments(const std::string& item);

}  // namespace vorlane
