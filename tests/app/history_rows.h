// Rows of the program's own history file for the History, Analytics and reset tests, written
// on a connection of their own so that ids, dates and sizes are exactly as the test says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::test {

struct HistoryRow {
  std::string name;
  std::string type;
  std::string status = "Compressed";
  int64_t original = 8192;
  int64_t compressed = 4096;
  double pct = 50.0;
  std::string date = "2025-03-07 14:05:09";
  std::string backup;
  std::string folder = "/data";
};

// SQL run on its own connection to the open store's file; true when it all succeeded.
bool ExecOnHistoryFile(const std::string& sql);
// Every row gone and the ids restarting at 1.
bool EmptyHistory();
// Appends the rows in order (ids follow on).
bool AddHistoryRows(const std::vector<HistoryRow>& rows);
// `count` plain rows (bulk.<i>.bin, "Compressed", original i*10, compressed i*5).
bool AddBulkHistoryRows(int count);
// The first column of the first row of a query, as text ("" when none).
std::string QueryHistoryFile(const std::string& sql);

}  // namespace vorlane::test
