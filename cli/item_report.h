// One item's report: what happened to it, as the text and JSON lines print it and the summary
// counts it.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane::cli {

enum class ItemOutcome { Ok, DryRun, Skip, Fail };
// What was being done when the outcome came about.
enum class ItemAction { Compress, Restore, Walk, Filter, Validate, Backup, Permission };

struct ItemReport {
  ItemOutcome outcome = ItemOutcome::Fail;
  ItemAction action = ItemAction::Compress;
  std::string path;
  int64_t before = 0;  // bytes on disk before the action
  int64_t after = 0;   // and after it (the forecast of a dry run)
  std::string detail;         // the line's text
  std::string verboseDetail;  // shown with --verbose only
};

// The names the JSON lines give them.
inline const char* OutcomeName(ItemOutcome outcome) {
  switch (outcome) {
    case ItemOutcome::Ok: return "ok";
    case ItemOutcome::DryRun: return "dry_run";
    case ItemOutcome::Skip: return "skip";
    case ItemOutcome::Fail: return "fail";
  }
  return "fail";
}

inline const char* ActionName(ItemAction action) {
  switch (action) {
    case ItemAction::Compress: return "compress";
    case ItemAction::Restore: return "restore";
    case ItemAction::Walk: return "walk";
    case ItemAction::Filter: return "filter";
    case ItemAction::Validate: return "validate";
    case ItemAction::Backup: return "backup";
    case ItemAction::Permission: return "permission";
  }
  return "compress";
}

}  // namespace vorlane::cli
