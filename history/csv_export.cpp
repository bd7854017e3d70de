#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/format.h"
#include "engine/paths.h"
#include "engine/base/text.h"
#include "history/history_queries.h"
#include "history/history_rows.h"
#include "history/history_store.h"
#include "history/history_words.h"
#include "history/sqlite_statement.h"

namespace vorlane {

using history_detail::OpenConnection;
using history_detail::ReadRecord;
using history_detail::RecordColumns;
using history_detail::Statement;

namespace {

// The same eleven columns for both exports, in the order of the CSV header.
constexpr const char kExportColumns[] =
    "SELECT id, file_name, full_path, creation_date, compression_date, original_size, "
    "compressed_size, compression_pct, file_type, backup_path, status FROM compression_history";
constexpr RecordColumns kExportRecordColumns{.id = 0, .fullPath = 2, .fileName = 1,
                                             .creationDate = 3, .compressionDate = 4,
                                             .originalSize = 5, .compressedSize = 6,
                                             .fileType = 8, .compressionPct = 7,
                                             .backupPath = 9, .status = 10};

bool WriteAll(FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool NeedsQuotes(std::string_view text) {
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  }
  return false;
}

void AppendCsvEscaped(std::string& out, std::string_view text) {
  if (!NeedsQuotes(text)) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
}

// Text cells. Paths are absolute, so they start with "/" and are never touched; a file name that
// starts with "-" is prefixed like the others, because "-1+cmd|..." runs as a formula as surely
// as "=..." does, and its exact spelling stays readable in the full_path cell beside it.
void AppendTextCell(std::string& out, std::string_view text) {
  if (!LooksLikeFormula(text)) {
    AppendCsvEscaped(out, text);
    return;
  }
  std::string guarded = "'";
  guarded.append(text);
  AppendCsvEscaped(out, guarded);
}

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The line for one row, appended to `out` (a buffer reused across rows).
void AppendCsvLine(std::string& out, const HistoryRecord& row) {
  AppendInteger(out, row.id);
  out += ',';
  AppendTextCell(out, row.fileName);
  out += ',';
  AppendTextCell(out, row.fullPath);
  out += ',';
  AppendTextCell(out, row.creationDate);
  out += ',';
  AppendTextCell(out, row.compressionDate);
  out += ',';
  AppendInteger(out, row.originalSize);
  out += ',';
  AppendInteger(out, row.compressedSize);
  out += ',';
  out += FormatFixed(row.compressionPct, 2);
  out += ',';
  AppendTextCell(out, row.fileType);
  out += ',';
  AppendTextCell(out, row.backupPath);
  out += ',';
  AppendTextCell(out, row.status);
}

}  // namespace

// Doubling the quotes first and then testing for a quote is the same as testing the original
// text: a doubled quote is still a quote.
std::string CsvEscape(std::string_view text) {
  std::string escaped;
  AppendCsvEscaped(escaped, text);
  return escaped;
}

bool LooksLikeFormula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
         first == '\r';
}

std::string CsvExportPath(const std::string& chosenPath) {
  if (AsciiLower(PathExtension(chosenPath)) == "csv") return chosenPath;
  return chosenPath + ".csv";
}

std::string CsvLine(const HistoryRecord& row) {
  std::string line;
  AppendCsvLine(line, row);
  return line;
}

CsvExportResult ExportHistoryCsv(const std::string& path, const std::string& statusFilter) {
  CsvExportResult result;
  const std::string status = TrimSpaces(statusFilter);
  const bool filtered = !status.empty() && status != kAllStatuses;

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    result.status = CsvExportStatus::CannotCreate;
    result.error = std::strerror(errno);
    return result;
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 18);  // fewer write calls on large histories

  // Any failed write, flush or close makes the export a failure: a row count would otherwise
  // claim a complete file that the disk never received.
  bool ok = WriteAll(file, std::string(kCsvHeader) + "\n");
  int writeErrno = ok ? 0 : errno;
  bool read = true;
  {
    std::lock_guard<std::recursive_mutex> guard(HistoryLock());
    sqlite3* db = OpenConnection();
    Statement query(db, filtered ? std::string(kExportColumns) +
                                       " WHERE status = ? ORDER BY id DESC;"
                                 : std::string(kExportColumns) + " ORDER BY id DESC;");
    if (filtered) query.BindText(0, status);
    std::string line;
    while (ok && query.NextRow()) {
      line.clear();
      AppendCsvLine(line, ReadRecord(query, kExportRecordColumns));
      line += '\n';
      ok = WriteAll(file, line);
      if (ok) {
        result.rows += 1;
      } else {
        writeErrno = errno;
      }
    }
    // A closed store exports an empty history; a query that stopped with an error left rows out.
    read = db == nullptr || !ok || query.Completed();
  }
  if (ok && std::fflush(file) != 0) {
    ok = false;
    writeErrno = errno;
  }
  // Some file systems (btrfs, network ones) report a full disk only at writeback. A file that
  // cannot be synced at all (a pipe, a device) has nothing more to tell.
  if (ok && fsync(fileno(file)) != 0 && errno != EINVAL && errno != ENOTSUP) {
    ok = false;
    writeErrno = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeErrno = errno;
  }
  if (!ok) {
    result.status = CsvExportStatus::WriteFailed;
    result.error = std::strerror(writeErrno != 0 ? writeErrno : EIO);
    return result;
  }
  result.status = read ? CsvExportStatus::Written : CsvExportStatus::ReadFailed;
  return result;
}

}  // namespace vorlane
