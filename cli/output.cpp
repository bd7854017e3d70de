#include "cli/output.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "cli/options.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/temporary_directory.h"

namespace vorlane::cli {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the byte there does
// not start one (Unicode table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string HexEscape(const char* prefix, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%s%02x", prefix, byte);
  return buffer;
}

std::string Quoted(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

// "key":value pairs joined into one object without spaces.
class JsonObject {
 public:
  JsonObject& String(const char* key, const std::string& value) { return Raw(key, Quoted(value)); }
  JsonObject& Integer(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Raw(const char* key, const std::string& value) {
    text_ += (text_.size() > 1 ? "," : "");
    text_ += "\"" + std::string(key) + "\":" + value;
    return *this;
  }
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

std::string OneDecimal(double percent) { return FormatFixed(percent, 1); }
std::string TwoDecimals(double percent) { return FormatFixed(percent, 2); }

void PrintItemJson(const std::string& outcome, const std::string& action, const std::string& path,
                   int64_t before, int64_t after, const std::string& detail,
                   const std::string& verboseDetail, double percent) {
  JsonObject line;
  line.String("type", "item")
      .String("outcome", outcome)
      .Raw("dry_run", outcome == "dry_run" ? "true" : "false")
      .String("action", action)
      .String("path", path)
      .Integer("original_bytes", before)
      .Integer("after_bytes", after)
      .Raw("saved_pct", TwoDecimals(percent))
      .String("detail", detail);
  if (Options().verbose && !verboseDetail.empty()) line.String("verbose_detail", verboseDetail);
  PrintLine(line.Text());
}

void PrintItemText(const std::string& outcome, const std::string& action, const std::string& path,
                   int64_t before, int64_t after, const std::string& detail,
                   const std::string& verboseDetail, double percent) {
  const std::string name = FileNameOf(path);
  const bool verbose = Options().verbose;
  if (outcome == "dry_run" || outcome == "ok") {
    if (outcome == "dry_run") {
      PrintLine(std::string(action == "restore" ? "[DRY-RUN] Would restore '"
                                                : "[DRY-RUN] Would compress '") +
                name + "' (" + FormatByteCount(before) + ") " + detail);
    } else if (action == "restore") {
      PrintLine("[RESTORED] '" + name + "' (" + FormatByteCount(before) + " -> " +
                FormatByteCount(after) + ") " + detail);
    } else {
      PrintLine("[OK] Compressed '" + name + "' (" + FormatByteCount(before) + " -> " +
                FormatByteCount(after) + ", " + OneDecimal(percent) + "% saved)");
    }
    if (verbose) {
      PrintLine("    path=" + path + (verboseDetail.empty() ? "" : " | " + verboseDetail));
    }
    return;
  }
  PrintLine(std::string(outcome == "skip" ? "[SKIP] " : "[ERROR] ") + detail + ": " + path);
  if (verbose && !verboseDetail.empty()) PrintLine("    detail=" + verboseDetail);
}

}  // namespace

RunTotals& Totals() {
  static RunTotals totals;
  return totals;
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += HexEscape("\\u00", c);
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += HexEscape("\\udc", c);  // a stray byte: surrogate escape, see the header
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

void ReportItem(const std::string& outcome, const std::string& action, const std::string& path,
                int64_t bytesBefore, int64_t bytesAfter, const std::string& detail,
                const std::string& verboseDetail) {
  const double percent = SavingsPercent(bytesBefore, bytesAfter);
  RunTotals& t = Totals();
  ++t.processed;
  t.original_bytes += bytesBefore;
  t.after_bytes += bytesAfter;
  if (outcome == "ok") ++t.succeeded;
  else if (outcome == "dry_run") ++t.dry_run_count;
  else if (outcome == "skip") ++t.skipped;
  else ++t.failed;

  const CliOptions& o = Options();
  if (o.json) {
    PrintItemJson(outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail, percent);
  } else if (!o.quiet) {
    PrintItemText(outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail, percent);
  }
}

void PrintSummary() {
  const RunTotals& t = Totals();
  const double percent = SavingsPercent(t.original_bytes, t.after_bytes);
  if (Options().json) {
    PrintLine(JsonObject()
                  .String("type", "summary")
                  .Integer("dry_run", Options().dryRun ? 1 : 0)
                  .Integer("processed", t.processed)
                  .Integer("succeeded", t.succeeded)
                  .Integer("dry_run_count", t.dry_run_count)
                  .Integer("skipped", t.skipped)
                  .Integer("failed", t.failed)
                  .Integer("original_bytes", t.original_bytes)
                  .Integer("after_bytes", t.after_bytes)
                  .Raw("saved_pct", TwoDecimals(percent))
                  .Text());
    return;
  }
  PrintLine("");
  PrintLine("Summary: processed=" + std::to_string(t.processed) +
            " ok=" + std::to_string(t.succeeded) + " dry_run=" + std::to_string(t.dry_run_count) +
            " skipped=" + std::to_string(t.skipped) + " failed=" + std::to_string(t.failed) +
            " (" + FormatByteCount(t.original_bytes) + " -> " + FormatByteCount(t.after_bytes) +
            ", " + OneDecimal(percent) + "% saved)");
}

void ListBackups() {
  const bool json = Options().json;
  const std::string folder = StripTrailingSlashes(EnsureTrailingSlash(Options().backupDirectory));
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (json) {
      PrintLine(JsonObject()
                    .String("type", "backups")
                    .String("dir", folder)
                    .Integer("count", 0)
                    .Raw("items", "[]")
                    .Text());
    } else {
      PrintLine("Backup directory does not exist: " + folder);
    }
    return;
  }
  const std::string withSlash = EnsureTrailingSlash(folder);
  if (!json) PrintLine("Backups in " + withSlash + ":");
  int64_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    if (json) {
      PrintLine(JsonObject().String("type", "backups_header").String("dir", withSlash).Text());
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = withSlash + name;
      struct stat own;
      if (lstat(path.c_str(), &own) != 0) continue;
      // A backup being written (or one a killed run left half written) is no backup.
      if (S_ISDIR(own.st_mode) && IsTemporaryDirectoryName(name)) continue;
      ItemSizes sizes;
      if (!MeasureItemSize(path, &sizes)) sizes = ItemSizes{};
      if (json) {
        PrintLine(JsonObject()
                      .String("type", "backup_item")
                      .String("name", name)
                      .String("path", path)
                      .Integer("is_dir", S_ISDIR(own.st_mode) ? 1 : 0)
                      .Integer("logical_bytes", sizes.logicalBytes)
                      .Integer("physical_bytes", sizes.physicalBytes)
                      .Text());
      } else {
        PrintLine("  " + name + "  (" + FormatByteCount(sizes.physicalBytes) + ")  ->  " + path);
      }
      ++count;
    }
    closedir(dir);
  }
  if (!json) PrintLine("Total backup items: " + std::to_string(count));
}

}  // namespace vorlane::cli
