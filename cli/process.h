// Per-item processing of vorlane-cli: validation, exclusions, the Applications rule, compress
// or restore (each as a dry run or for real), and the recursive walk.
#pragma once

#include <string>

#include "cli/run.h"

namespace vorlane::cli {

// Deepest folder level that is listed; a folder below it is reported instead of walked.
inline constexpr int kMaxWalkDepth = 64;

// Handles one target (as typed, or as built by the walk). Every decision ends in one
// ReportItem, except a folder that is walked. True when an item it reported failed.
bool ProcessTarget(CliRun& run, const std::string& argument, int depth);
// Feeds every entry of the folder back into ProcessTarget at depth + 1. True when any failed.
bool WalkDirectory(CliRun& run, const std::string& folder, int depth);
// The lower-cased file name of the stripped path is in the excluded-directory list.
bool IsExcludedDirectory(const CliOptions& options, const std::string& path);

}  // namespace vorlane::cli
