// One row of the history, apart from the queries so that the row reader they use can name it
// without including them back.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// One row of compression_history. A query fills only the columns it reads.
struct HistoryRecord {
  int64_t id = 0;
  std::string fullPath;
  std::string fileName;
  std::string creationDate;
  std::string compressionDate;
  int64_t originalSize = 0;
  int64_t compressedSize = 0;
  std::string fileType;
  double compressionPct = 0.0;
  std::string backupPath;
  std::string status;
};

}  // namespace vorlane
