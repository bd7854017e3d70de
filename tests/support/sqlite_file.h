// A connection of a test's own to a database file, for arranging what the history store itself
// never writes (explicit ids, bulk rows, odd schemas) and reading back what it wrote.
#pragma once

#include <string>

namespace vorlane::test {

// Runs SQL on its own connection to `dbPath` (created when missing); true when every statement
// succeeded.
bool RawExec(const std::string& dbPath, const std::string& sql);
// First column of the first row of a query as text ("" when none).
std::string RawQuery(const std::string& dbPath, const std::string& sql);

}  // namespace vorlane::test
