#include "history/kept_sums.h"

#include <map>
#include <span>
#include <string>
#include <vector>

#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

namespace {

// The kept columns have no declared type: a column of INTEGER or NUMERIC affinity would store a
// sum that overflowed into a floating-point value back as an integer, and the overflow would go
// unseen.
constexpr const char* kKeptTables[] = {
    "CREATE TABLE IF NOT EXISTS vorlane_history_totals (one INTEGER PRIMARY KEY CHECK (one = 1), "
    "entries, original_sum, compressed_sum, compressed_rows, irregular_sizes, size_magnitude, "
    "active_entries, bytes_reclaimed, saved_kb, weight);",
    "CREATE TABLE IF NOT EXISTS vorlane_history_by_status (status PRIMARY KEY, entries) "
    "WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS vorlane_history_by_type (file_type PRIMARY KEY, active_entries, "
    "saved_kb, weight) WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS vorlane_history_by_name (file_name PRIMARY KEY, active_entries, "
    "saved_kb) WITHOUT ROWID;",
};
constexpr const char* kKeptTableNames[] = {"vorlane_history_totals", "vorlane_history_by_status",
                                           "vorlane_history_by_type", "vorlane_history_by_name"};
constexpr const char* kTriggerNames[] = {"vorlane_history_kept_insert",
                                         "vorlane_history_kept_delete",
                                         "vorlane_history_kept_update"};

constexpr const char kInt64Max[] = "9223372036854775807";

// One row's part in the sums, written over its columns as `row` names them ("new." and "old." in
// the triggers, "" over the table). Each column is read as the windows' reader reads it: NULL as
// 0 or "", a text's or a blob's bytes as text, a number's digits, a text's leading number.
struct Terms {
  std::string status;  // the status shown, "Unknown" for none
  std::string type;    // the type shown, "file" for none
  std::string name;
  std::string active;  // 1: "Compressed" and smaller after compressing; else 0
  std::string saved;   // bytes saved, stopping at the largest integer (active rows only)
  std::string kb;      // kilobytes saved, at least 1 (active rows only)
  std::string weight;  // tenths of the percentage, rounded half away from zero, at least 1
  // What the totals statement sums: integer sizes only (any other value makes the row irregular
  // and the kept totals unusable), the magnitudes (while their sum fits in 64 bits, no running sum
  // of the sizes in any order can overflow), and the rows whose status is 'Compressed' in SQL.
  std::string original;
  std::string compressed;
  std::string magnitude;
  std::string irregular;
  std::string compressedStatus;
};

std::string IntegerOr0(const std::string& column) {
  return "(CASE WHEN typeof(" + column + ") = 'integer' THEN " + column + " ELSE 0 END)";
}
std::string Magnitude(const std::string& value) {
  return "(CASE WHEN " + value + " < 0 THEN -" + value + " ELSE " + value + " END)";
}

Terms TermsOf(const std::string& row) {
  const std::string o = "COALESCE(CAST(" + row + "original_size AS INTEGER), 0)";
  const std::string c = "COALESCE(CAST(" + row + "compressed_size AS INTEGER), 0)";
  const std::string tenths = "(COALESCE(CAST(" + row + "compression_pct AS REAL), 0.0) * 10.0)";
  const std::string whole = "CAST(" + tenths + " AS INTEGER)";
  Terms t;
  t.status = "COALESCE(NULLIF(CAST(" + row + "status AS TEXT), ''), 'Unknown')";
  t.type = "COALESCE(NULLIF(CAST(" + row + "file_type AS TEXT), ''), 'file')";
  t.name = "COALESCE(CAST(" + row + "file_name AS TEXT), '')";
  t.active = "(CASE WHEN CAST(" + row + "status AS TEXT) = 'Compressed' AND " + c + " < " + o +
             " THEN 1 ELSE 0 END)";
  t.saved = "(CASE WHEN " + c + " < 0 AND " + o + " > " + kInt64Max + " + " + c + " THEN " +
            kInt64Max + " ELSE " + o + " - " + c + " END)";
  t.kb = "max(" + t.saved + " / 1024, 1)";
  // llround, written so that no floating-point addition rounds (round() adds 0.5 first).
  t.weight = "(CASE WHEN " + tenths + " >= 9.0e18 THEN " + kInt64Max + " WHEN " + tenths +
             " >= 1.0 THEN " + whole + " + (" + tenths + " - " + whole +
             " >= 0.5) ELSE 1 END)";
  t.original = IntegerOr0(row + "original_size");
  t.compressed = IntegerOr0(row + "compressed_size");
  t.magnitude = "(" + Magnitude(t.original) + " + " + Magnitude(t.compressed) + ")";
  t.irregular = "(typeof(" + row + "original_size) NOT IN ('integer', 'null') OR typeof(" + row +
                "compressed_size) NOT IN ('integer', 'null'))";
  t.compressedStatus = "(CASE WHEN " + row + "status = 'Compressed' THEN 1 ELSE 0 END)";
  return t;
}

// Each term with a name of its own, for the fill, which computes them once per row.
constexpr std::pair<std::string Terms::*, const char*> kTermNames[] = {
    {&Terms::status, "status"},       {&Terms::type, "type"},
    {&Terms::name, "name"},           {&Terms::active, "active"},
    {&Terms::saved, "saved"},         {&Terms::kb, "kb"},
    {&Terms::weight, "weight"},       {&Terms::original, "original"},
    {&Terms::compressed, "compressed"}, {&Terms::magnitude, "magnitude"},
    {&Terms::irregular, "irregular"}, {&Terms::compressedStatus, "compressed_status"}};

std::string IfActive(const Terms& t, const std::string& value) {
  return "(CASE WHEN " + t.active + " = 1 THEN " + value + " ELSE 0 END)";
}

struct Column {
  const char* name;
  std::string term;
};

// The totals row's columns and what each row adds to them.
std::vector<Column> TotalsColumns(const Terms& t) {
  return {{"entries", "1"},
          {"original_sum", t.original},
          {"compressed_sum", t.compressed},
          {"compressed_rows", t.compressedStatus},
          {"irregular_sizes", t.irregular},
          {"size_magnitude", t.magnitude},
          {"active_entries", t.active},
          {"bytes_reclaimed", IfActive(t, t.saved)},
          {"saved_kb", IfActive(t, t.kb)},
          {"weight", IfActive(t, t.weight)}};
}

// A table of sums per key, over the rows `where` selects; its first column counts the rows, and a
// key whose count falls to 0 goes.
struct Group {
  const char* table;
  const char* key;
  std::string keyTerm;
  std::string where;
  std::vector<Column> columns;
};

std::vector<Group> GroupsOf(const Terms& t) {
  const std::string active = t.active + " = 1";
  return {{"vorlane_history_by_status", "status", t.status, "1", {{"entries", "1"}}},
          {"vorlane_history_by_type",
           "file_type",
           t.type,
           active,
           {{"active_entries", "1"}, {"saved_kb", t.kb}, {"weight", t.weight}}},
          {"vorlane_history_by_name",
           "file_name",
           t.name,
           active,
           {{"active_entries", "1"}, {"saved_kb", t.kb}}}};
}

std::string NamesOf(const std::vector<Column>& columns) {
  std::string text;
  for (const Column& column : columns) text += std::string(text.empty() ? "" : ", ") + column.name;
  return text;
}
// The columns' terms, each between `before` and `after`, each after a comma.
std::string TermList(const std::vector<Column>& columns, const char* before, const char* after) {
  std::string text;
  for (const Column& column : columns) text += ", " + (before + column.term) + after;
  return text;
}

// "a = a + term, b = b + term" over the columns, or "a = a + excluded.a, ..." in an upsert.
std::string Changes(const std::vector<Column>& columns, char sign, bool excluded) {
  std::string text;
  for (const Column& column : columns) {
    text += std::string(text.empty() ? "" : ", ") + column.name + " = " + column.name + " " +
            sign + " " + (excluded ? std::string("excluded.") + column.name : column.term);
  }
  return text;
}

// The statements of a trigger that add (sign '+') or take away (sign '-') the row's part.
std::string Apply(const Terms& t, char sign) {
  std::string sql = "UPDATE vorlane_history_totals SET " + Changes(TotalsColumns(t), sign, false) +
                    ";\n";
  for (const Group& g : GroupsOf(t)) {
    if (sign == '+') {
      sql += std::string("INSERT INTO ") + g.table + " (" + g.key + ", " + NamesOf(g.columns) +
             ") SELECT " + g.keyTerm + TermList(g.columns, "", "") + " WHERE " + g.where +
             " ON CONFLICT (" + g.key + ") DO UPDATE SET " + Changes(g.columns, '+', true) +
             ";\n";
    } else {
      const std::string match = " WHERE " + g.where + " AND " + g.key + " = " + g.keyTerm;
      sql += std::string("UPDATE ") + g.table + " SET " + Changes(g.columns, '-', false) + match +
             ";\n";
      sql += std::string("DELETE FROM ") + g.table + match + " AND " + g.columns[0].name +
             " = 0;\n";
    }
  }
  return sql;
}

std::vector<std::string> TriggerStatements() {
  const Terms added = TermsOf("new.");
  const Terms removed = TermsOf("old.");
  return {
      std::string("CREATE TRIGGER IF NOT EXISTS ") + kTriggerNames[0] +
          " AFTER INSERT ON compression_history BEGIN\n" + Apply(added, '+') + "END;",
      std::string("CREATE TRIGGER IF NOT EXISTS ") + kTriggerNames[1] +
          " AFTER DELETE ON compression_history BEGIN\n" + Apply(removed, '-') + "END;",
      std::string("CREATE TRIGGER IF NOT EXISTS ") + kTriggerNames[2] +
          " AFTER UPDATE OF file_name, original_size, compressed_size, file_type, "
          "compression_pct, status ON compression_history BEGIN\n" +
          Apply(removed, '-') + Apply(added, '+') + "END;"};
}

// The statements that fill the emptied tables from every row. The totals take each term of a row
// once, from a subquery (its LIMIT keeps SQLite from merging it into the sums, which would
// compute the activity of a row once per sum); a group's statement takes each once anyway. SUM
// fails past 64 bits, where the fill as a whole fails.
std::vector<std::string> FillStatements() {
  const Terms terms = TermsOf("");
  Terms named;
  std::string rows;
  for (const auto& [term, name] : kTermNames) {
    named.*term = name;
    rows += std::string(rows.empty() ? "(SELECT " : ", ") + terms.*term + " AS " + name;
  }
  const std::vector<Column> totals = TotalsColumns(named);
  std::vector<std::string> fill = {"INSERT INTO vorlane_history_totals (one, " + NamesOf(totals) +
                                   ") SELECT 1" + TermList(totals, "COALESCE(SUM(", "), 0)") +
                                   " FROM " + rows + " FROM compression_history LIMIT -1);"};
  for (const Group& g : GroupsOf(terms)) {
    fill.push_back(std::string("INSERT INTO ") + g.table + " (" + g.key + ", " +
                   NamesOf(g.columns) + ") SELECT " + g.keyTerm +
                   TermList(g.columns, "SUM(", ")") + " FROM compression_history WHERE " +
                   g.where + " GROUP BY 1;");
  }
  return fill;
}

std::string QuotedList(std::span<const char* const> names) {
  std::string text;
  for (const char* name : names) text += std::string(text.empty() ? "'" : ", '") + name + "'";
  return text;
}

int64_t SingleInt64(sqlite3* db, const std::string& sql, int64_t otherwise) {
  Statement query(db, sql);
  return query.NextRow() && query.ColumnType(0) == SQLITE_INTEGER ? query.Int64(0) : otherwise;
}

int64_t TableRows(sqlite3* db) {
  return SingleInt64(db, "SELECT count(*) FROM compression_history;", -1);
}

bool ExecuteAll(sqlite3* db, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    if (!Execute(db, sql)) return false;
  }
  return true;
}

bool DropKeptTriggers(sqlite3* db) {
  bool dropped = true;
  for (const char* name : kTriggerNames) {
    dropped = Execute(db, std::string("DROP TRIGGER IF EXISTS ") + name + ";") && dropped;
  }
  return dropped;
}

// The kept tables emptied and filled from every row. A history whose sums pass 64 bits cannot be
// kept: its totals row then holds floating-point values, which the readers refuse, and the
// triggers keep them so.
bool Refill(sqlite3* db) {
  for (const char* name : kKeptTableNames) {
    if (!Execute(db, std::string("DELETE FROM ") + name + ";")) return false;
  }
  if (!Execute(db, "SAVEPOINT vorlane_fill;")) return false;
  if (!ExecuteAll(db, FillStatements())) {
    Execute(db, "ROLLBACK TO vorlane_fill;");
    const std::vector<Column> columns = TotalsColumns(TermsOf(""));
    std::string unusable = "INSERT INTO vorlane_history_totals (one, " + NamesOf(columns) +
                           ") SELECT 1, count(*)";
    for (size_t i = 1; i < columns.size(); ++i) unusable += ", 0.5";
    if (!Execute(db, unusable + " FROM compression_history;")) return false;
  }
  return Execute(db, "RELEASE vorlane_fill;");
}

// Inside the caller's transaction: the tables filled anew where they and the triggers are all in
// place (no change of the schema, which every prepared statement would have to follow), else
// everything made anew.
bool Rebuild(sqlite3* db) {
  const int64_t objects = SingleInt64(
      db,
      "SELECT count(*) FROM sqlite_schema WHERE name IN (" + QuotedList(kKeptTableNames) + ", " +
          QuotedList(kTriggerNames) + ");",
      0);
  if (objects == std::size(kKeptTableNames) + std::size(kTriggerNames) && Refill(db)) return true;
  std::vector<std::string> remake;
  for (const char* name : kKeptTableNames) {
    remake.push_back(std::string("DROP TABLE IF EXISTS ") + name + ";");
  }
  remake.insert(remake.end(), std::begin(kKeptTables), std::end(kKeptTables));
  return DropKeptTriggers(db) && ExecuteAll(db, remake) && Refill(db) &&
         ExecuteAll(db, TriggerStatements());
}

using Sums = std::map<std::string, int64_t>;

// The named columns of the totals row, the first being `entries`, when the kept sums can be read:
// the triggers in place (tables are checked by reading them), texts stored as UTF-8 (in another
// encoding the kept keys would compare otherwise than their UTF-8 bytes), every value an integer
// and the kept row count the table's.
bool ReadTotalsRow(sqlite3* db, bool& countChecked, const char* columns,
                   std::span<int64_t> values) {
  const int64_t inPlace = SingleInt64(
      db,
      "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = "
      "'compression_history' AND name IN (" + QuotedList(kTriggerNames) + ")) = " +
          std::to_string(std::size(kTriggerNames)) +
          " AND (SELECT encoding FROM pragma_encoding) = 'UTF-8';",
      0);
  if (inPlace != 1) return false;
  Statement row(db, std::string("SELECT ") + columns + " FROM vorlane_history_totals;");
  if (!row.NextRow()) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (row.ColumnType(static_cast<int>(i)) != SQLITE_INTEGER) return false;
    values[i] = row.Int64(static_cast<int>(i));
  }
  if (!countChecked && values[0] != TableRows(db)) return false;
  countChecked = true;
  return true;
}

// The rows of a group table in key order: column i + 1 goes into into[i] (none for a null), and
// must add up to totals[i]. Every kept value is a positive integer, as every sum of the scan is.
bool ReadGroup(sqlite3* db, const char* sql, std::vector<Sums*> into,
               std::vector<int64_t> totals) {
  Statement query(db, sql);
  while (query.NextRow()) {
    if (query.ColumnType(0) != SQLITE_TEXT) return false;
    const std::string key = query.Text(0);
    for (size_t i = 0; i < into.size(); ++i) {
      const int column = static_cast<int>(i + 1);
      const int64_t value = query.Int64(column);
      if (query.ColumnType(column) != SQLITE_INTEGER || value <= 0 ||
          __builtin_sub_overflow(totals[i], value, &totals[i]))
        return false;
      if (into[i] != nullptr) into[i]->emplace_hint(into[i]->end(), key, value);
    }
  }
  if (!query.Completed()) return false;
  for (const int64_t left : totals) {
    if (left != 0) return false;
  }
  return true;
}

}  // namespace

void BeforeClearingTable(sqlite3* db) {
  // A row deleted through the triggers costs ~8 µs; making the sums anew costs a few statements
  // and a new schema for every prepared statement, more than a short history's rows.
  constexpr int64_t kRowsWorthDropping = 10000;
  if (TableRows(db) > kRowsWorthDropping) DropKeptTriggers(db);
}

bool ReadKeptTotals(sqlite3* db, bool& countChecked, HistoryTotals* totals) {
  int64_t v[6];
  if (!ReadTotalsRow(db, countChecked,
                     "entries, original_sum, compressed_sum, compressed_rows, irregular_sizes, "
                     "size_magnitude",
                     v) ||
      v[4] != 0)
    return false;
  *totals = {.entries = v[0], .originalSum = v[1], .compressedSum = v[2], .activeEntries = v[3]};
  return true;
}

bool ReadKeptAnalytics(sqlite3* db, bool& countChecked, AnalyticsData* data) {
  int64_t v[5];
  if (!ReadTotalsRow(db, countChecked, "entries, active_entries, bytes_reclaimed, saved_kb, weight",
                     v))
    return false;
  AnalyticsData kept;
  kept.entries = v[0];
  kept.activeEntries = v[1];
  kept.bytesReclaimed = v[2];
  if (!ReadGroup(db, "SELECT status, entries FROM vorlane_history_by_status ORDER BY status;",
                 {&kept.countByStatus}, {v[0]}) ||
      !ReadGroup(db,
                 "SELECT file_type, active_entries, saved_kb, weight FROM vorlane_history_by_type "
                 "ORDER BY file_type;",
                 {nullptr, &kept.savedKbByType, &kept.weightByType}, {v[1], v[3], v[4]}) ||
      !ReadGroup(db,
                 "SELECT file_name, active_entries, saved_kb FROM vorlane_history_by_name ORDER "
                 "BY file_name;",
                 {nullptr, &kept.savedKbByName}, {v[1], v[3]}))
    return false;
  *data = std::move(kept);
  return true;
}

void KeepSums(sqlite3* db) {
  // Usable sums are left as they are; anything else is made anew: missing or damaged tables or
  // triggers, a count out of step (rows written while a trigger was missing, or replaced past the
  // delete trigger), a sum that once passed 64 bits. In a file whose texts are not UTF-8 the
  // kept keys would not order as the windows order names, so none are kept there.
  if (db == nullptr || SingleInt64(db, "SELECT encoding = 'UTF-8' FROM pragma_encoding;", 0) != 1)
    return;
  const std::vector<Column> all = TotalsColumns(TermsOf(""));
  std::vector<int64_t> totals(all.size());
  bool countChecked = false;
  AnalyticsData unused;
  if (ReadTotalsRow(db, countChecked, NamesOf(all).c_str(), totals) &&
      ReadKeptAnalytics(db, countChecked, &unused))
    return;
  if (!Execute(db, "BEGIN IMMEDIATE;")) return;
  if (!Rebuild(db) || !Execute(db, "COMMIT;")) Execute(db, "ROLLBACK;");
}

}  // namespace vorlane::history_detail
