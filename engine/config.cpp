#include "engine/config.h"

namespace vorlane {

namespace {

EngineConfig& Config() {
  static EngineConfig config;
  return config;
}

std::mutex& ErrorMutex() {
  static std::mutex m;
  return m;
}

std::string& ErrorText() {
  static std::string text;
  return text;
}

}  // namespace

EngineConfig WindowedProgramConfig(std::recursive_mutex* exclusionLock) {
  EngineConfig c;
  c.exclusionLock = exclusionLock;
  return c;
}

EngineConfig CommandLineConfig() {
  EngineConfig c;
  c.program = EngineProgram::CommandLine;
  c.compressPrefix = ".vorlane_cli_tmp_";
  c.restorePrefix = ".vorlane_cli_rb_";
  c.commandLineTexts = true;
  c.restoreFallbackInPlace = true;
  return c;
}

void ConfigureEngine(const EngineConfig& config) { Config() = config; }

const EngineConfig& CurrentEngineConfig() { return Config(); }

std::string LastEngineError() {
  std::lock_guard<std::mutex> lock(ErrorMutex());
  return ErrorText();
}

void SetLastEngineError(std::string text) {
  std::lock_guard<std::mutex> lock(ErrorMutex());
  ErrorText() = std::move(text);
}

}  // namespace vorlane
