/*
 * Each function ignores its arguments and returns an empty value: no process is started and no
 * arguments are built.
 */
#include "engine/run_tool.h"

// TODO(engine-compress): implement.
namespace vorlane {
ToolResult RunTool(const std::string&, const std::vector<std::string>&, const std::string&, bool) {
  return {};
}
std::vector<std::string> CompressCopyArguments(int, const std::string&, const std::string&) {
  return {};
}
std::vector<std::string> PlainCopyArguments(const std::string&, const std::string&) { return {}; }
}  // namespace vorlane
