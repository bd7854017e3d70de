// What opening the history file found, handed to the program once at start-up.
#pragma once

#include <string>

namespace vorlane {

// What opening the history found.
//   Opened       the file is a sound database and can be written.
//   Recovered    the file was damaged (not a database, failing its quick check, a directory,
//                unreadable): it was moved aside to `keptAs` (never overwritten or deleted) and a
//                new, empty history was started in its place.
//   NotWritable  the store is open for reading, but writing failed (`reason`: read-only or
//                locked by another program), so rows of this session may not be recorded.
//   Unavailable  no history this session (`reason`): the file could not be created, or the
//                damaged file could not be moved aside.
struct HistoryOpenReport {
  enum class Outcome { Opened, Recovered, NotWritable, Unavailable };
  Outcome outcome = Outcome::Unavailable;
  std::string path;
  std::string keptAs;
  std::string reason;
};

}  // namespace vorlane
