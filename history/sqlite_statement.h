// Private to the history library: a thin RAII layer over the sqlite3 C API, so that
// <sqlite3.h> stays out of the public headers and no statement outlives its scope unfinalized.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlane::history_detail {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The one connection of the process, or null when the store is closed. Callers hold
// HistoryLock() for as long as they use it or any statement made from it.
sqlite3* OpenConnection();
// Counts the connections opened so far: what was read from an earlier one is not this one's.
uint64_t ConnectionGeneration();

// One prepared statement, finalized when it goes out of scope. A statement that failed to
// prepare (or was made on a null connection) is inert: binds are ignored and no row is ever
// produced. A failure is never an empty result: a reader that ran out of rows asks Completed(),
// which is true only when the last step reported the end (SQLITE_DONE), and false when the
// statement could not be prepared or a step failed (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_IOERR, a
// table gone).
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    if (db == nullptr) return;
    result_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (result_ != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepared() const { return stmt_ != nullptr; }

  // Makes the statement ready to run again, its bindings cleared (a statement run many times is
  // prepared once: preparing one that fires triggers compiles the triggers too).
  void Reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    result_ = SQLITE_OK;
    done_ = false;
    completed_ = false;
  }

  // Positions are zero-based; SQLite's parameter number is position + 1.
  void BindText(int position, std::string_view text) {
    if (stmt_ == nullptr) return;
    sqlite3_bind_text(stmt_, position + 1, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void BindInt64(int position, int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, position + 1, value);
  }
  void BindDouble(int position, double value) {
    if (stmt_ != nullptr) sqlite3_bind_double(stmt_, position + 1, value);
  }

  // True while a row is available; false when done or on error (see Completed()).
  bool NextRow() {
    if (stmt_ == nullptr || done_) return false;
    const int rc = sqlite3_step(stmt_);
    result_ = rc;
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    completed_ = (rc == SQLITE_DONE);
    return false;
  }
  // Steps past every row (a pragma's result, for instance); true when the last step was done.
  bool Run() {
    while (NextRow()) {
    }
    return completed_;
  }
  // Hands every row to `read` (which reads the current row's columns); true when the statement
  // ran to its end, false when it failed, whatever rows came before.
  template <typename ReadRow>
  [[nodiscard]] bool ReadRows(ReadRow&& read) {
    while (NextRow()) read();
    return completed_;
  }
  // The first row, when there is one: true with *found set when the statement ran (a first row,
  // or none at all), false when it failed.
  [[nodiscard]] bool FirstRow(bool* found) {
    *found = NextRow();
    return *found || completed_;
  }
  bool Completed() const { return completed_; }
  // The primary result code of the failed prepare or the last step (SQLITE_MISUSE when the
  // statement was made on a closed store).
  int ResultCode() const { return result_ & 0xff; }

  // Column reads: NULL text reads as "", NULL number as 0.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL: what the value is
  // stored as, before any of the reads above converts it.
  int ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
  double Double(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int result_ = SQLITE_MISUSE;
  bool done_ = false;
  bool completed_ = false;
};

// Prepare, step to the end, finalize; true when it completed.
inline bool Execute(sqlite3* db, std::string_view sql) { return Statement(db, sql).Run(); }

}  // namespace vorlane::history_detail
