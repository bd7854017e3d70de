#include "history/history_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/paths.h"

namespace vorlane::history_detail {

namespace {

constexpr const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "full_path TEXT NOT NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date "
    "TEXT, original_size INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct "
    "REAL, backup_path TEXT, status TEXT);";
constexpr const char kBusyTimeout[] = "PRAGMA busy_timeout = 5000;";

// SQLite's companions of a database file: a hot journal left beside a damaged file belongs to
// it, and would be played into a new file of the same name, so they move with it.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

using Outcome = HistoryOpenReport::Outcome;

// What one attempt at opening found.
enum class Found { Sound, Damaged, ReadOnly, Locked, NotWritable, Missing };

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// An empty file where nothing exists yet, so that the read-write open (which never creates)
// turns it into a new database.
bool CreateEmptyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A file that is not empty and does not start with SQLite's header is not a database. It is told
// before SQLite opens it, because SQLite would delete a journal it finds beside such a file, and
// that journal belongs to whatever the file was.
bool HasForeignHeader(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // 16 bytes with its NUL
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // left to SQLite, which reports it
  char head[sizeof kHeader] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n == 0) return false;  // an empty file becomes a new database
  return n != static_cast<ssize_t>(sizeof head) || memcmp(head, kHeader, sizeof head) != 0;
}

Found FromWriteFailure(int code) {
  if (code == SQLITE_READONLY) return Found::ReadOnly;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Found::Locked;
  return Found::NotWritable;
}

// The file's own verdict: SQLite's quick check (a busy timeout first, so that a file locked by
// another program is waited for and then reported as locked, never as damaged).
Found CheckReadable(sqlite3* db) {
  Execute(db, kBusyTimeout);
  Statement check(db, "PRAGMA quick_check;");
  const bool hasRow = check.NextRow();
  const std::string first = hasRow ? check.Text(0) : std::string();
  if (hasRow) check.Run();
  const int code = check.ResultCode();
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Found::Locked;
  if (!check.Completed() || first != "ok") return Found::Damaged;
  return Found::Sound;
}

// A write that is rolled back at once: it touches a page, so it needs the file, its journal and
// the write lock just as a real row would.
Found CheckWritable(sqlite3* db) {
  if (sqlite3_db_readonly(db, "main") == 1) return Found::ReadOnly;
  Statement begin(db, "BEGIN IMMEDIATE;");
  if (!begin.Run()) return FromWriteFailure(begin.ResultCode());
  Statement probe(db,
                  "INSERT INTO compression_history (full_path, file_name) VALUES ('', '');");
  const bool wrote = probe.Run();
  const int code = probe.ResultCode();
  Execute(db, "ROLLBACK;");
  return wrote ? Found::Sound : FromWriteFailure(code);
}

Found TryOpen(const std::string& path, Connection* connection) {
  connection->reset();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (!Exists(path) && !CreateEmptyFile(path)) return Found::Missing;
  } else if (!S_ISREG(st.st_mode) || HasForeignHeader(path)) {
    return Found::Damaged;  // a directory or another node in the file's place, or no database
  }
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Connection opened(db);  // closes the handle SQLite hands back even on failure
  if (rc != SQLITE_OK) return Found::Damaged;  // a file that cannot even be read
  const Found readable = CheckReadable(db);
  if (readable == Found::Damaged) return readable;
  Execute(db, kCreateTable);
  *connection = std::move(opened);
  return readable == Found::Locked ? readable : CheckWritable(db);
}

std::string TimeText() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Moves the damaged file (and its companions) to a name of its own; the rename never replaces
// anything, because the name is new. True when the file itself moved.
bool SetAside(const std::string& path, std::string* keptAs) {
  *keptAs = DamagedHistoryName(path, TimeText());
  if (rename(path.c_str(), keptAs->c_str()) != 0) {
    keptAs->clear();
    return false;
  }
  for (const char* suffix : kCompanionSuffixes) {
    const std::string companion = path + suffix;
    if (Exists(companion)) rename(companion.c_str(), (*keptAs + suffix).c_str());
  }
  return true;
}

const char* ReasonOf(Found found) {
  switch (found) {
    case Found::ReadOnly: return "the file is read-only";
    case Found::Locked: return "the file is locked by another program";
    case Found::Missing: return "the file could not be created";
    case Found::Damaged: return "the file is damaged and could not be moved aside";
    default: return "the file cannot be written";
  }
}

HistoryOpenReport Report(const std::string& path, Outcome outcome, Found found) {
  HistoryOpenReport report;
  report.path = path;
  report.outcome = outcome;
  if (outcome != Outcome::Opened && outcome != Outcome::Recovered) report.reason = ReasonOf(found);
  return report;
}

HistoryOpenReport ReportOf(const std::string& path, Found found, const Connection& connection) {
  if (found == Found::Sound) return Report(path, Outcome::Opened, found);
  return Report(path, connection ? Outcome::NotWritable : Outcome::Unavailable, found);
}

}  // namespace

std::string DamagedHistoryName(const std::string& path, const std::string& timeText) {
  const std::string extension = PathExtension(path);
  const std::string stem =
      extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
  const std::string dotted = extension.empty() ? "" : "." + extension;
  std::string name = stem + ".damaged-" + timeText + dotted;
  for (int n = 2; Exists(name); ++n) {
    name = stem + ".damaged-" + timeText + "-" + std::to_string(n) + dotted;
  }
  return name;
}

HistoryOpenReport OpenCheckedConnection(const std::string& path, Connection* connection) {
  const Found found = TryOpen(path, connection);
  if (found != Found::Damaged) return ReportOf(path, found, *connection);

  connection->reset();
  std::string keptAs;
  if (!SetAside(path, &keptAs)) return Report(path, Outcome::Unavailable, Found::Damaged);
  const Found fresh = TryOpen(path, connection);
  if (fresh == Found::Damaged) connection->reset();
  HistoryOpenReport report = fresh == Found::Sound ? Report(path, Outcome::Recovered, fresh)
                                                   : ReportOf(path, fresh, *connection);
  report.keptAs = keptAs;
  return report;
}

}  // namespace vorlane::history_detail
