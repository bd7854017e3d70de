// A forecast of what compressing an item would save, without changing anything: each file's
// data is compressed in memory the way the file system would store it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/measure.h"

namespace vorlane {

// The zstd level the file system uses when none is chosen.
inline constexpr int kDefaultZstdLevel = 3;

struct CompressionEstimate {
  int64_t afterBytes = 0;  // the forecast of the item's bytes on disk once compressed
};

// Forecasts the bytes the item (a file or a tree) would occupy after compression in place at
// `level` (0: the file system's default). Regular files are modelled; anything else keeps its
// size. Large files are sampled; the work is shared by two threads. False with a text in *error
// when the item cannot be read.
bool EstimateCompressedSize(const std::string& item, int level, CompressionEstimate* estimate,
                            std::string* error);

// The same from a walk that has gathered the item's files (ExamineItemStorage asked for `files`):
// the item is not walked again. False with the walk's text when the files are incomplete, and
// false without one when *stop (when given) turned true before the forecast was made.
bool EstimateGatheredFiles(const ItemStorage& gathered, int level, CompressionEstimate* estimate,
                           std::string* error, const std::atomic<bool>* stop = nullptr);

// Says which nodes below the root a caller has no use for (a folder: nothing below it either).
using LeaveOutNode = std::function<bool(const std::string& path, const struct stat& st)>;

// The same for each regular file of a tree at once (by path, each name of a file with several),
// for a caller that reports the files one by one: the files are shared out together, among
// `threads` threads (0: two, or one on a single CPU). Nodes `leaveOut` names (when given) are
// not read.
bool EstimateFilesOfTree(const std::string& root, int level, const LeaveOutNode& leaveOut,
                         std::map<std::string, int64_t>* afterBytesOfFile, std::string* error,
                         unsigned threads = 0);

// The model for one file's data, exposed for tests: the bytes the file system stores for
// `data` (a whole file of that size without holes) at `level`.
int64_t StoredBytesOfData(const std::string& data, int level);

}  // namespace vorlane
