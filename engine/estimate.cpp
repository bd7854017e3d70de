#include "engine/estimate.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/text.h"
#include "engine/base/tree_walk.h"
#include "engine/base/node_open.h"
#include "engine/base/unique_fd.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"

namespace vorlane {

namespace {

// How btrfs stores compressed data: in chunks of at most 128 KiB of file data, each kept
// compressed only when that frees at least one sector; a file no larger than a sector whose
// compressed data fits in the inline limit is kept in the metadata instead.
constexpr int64_t kChunk = 128 * 1024;
constexpr int64_t kSector = 4096;
constexpr int64_t kMaxInline = 2048;
// A file of more chunks than this is sampled: one chunk out of each group of k, k chosen so that
// at least kSampledChunks chunks are compressed, and at least one in kMaxStep.
constexpr int64_t kSampleAbove = 32;
constexpr int64_t kSampledChunks = 24;
constexpr int64_t kMaxStep = 16;

int64_t RoundUp(int64_t n, int64_t to) { return (n + to - 1) / to * to; }

// The bytes one chunk of `length` bytes occupies once compressed to `compressed` bytes.
int64_t StoredChunk(int64_t length, int64_t compressed) {
  const int64_t plain = RoundUp(length, kSector);
  const int64_t packed = RoundUp(compressed, kSector);
  return packed + kSector <= plain ? packed : plain;
}

// The data of a file not larger than a sector: inline when it fits compressed, else inline
// uncompressed when it fits so, else as a chunk.
int64_t StoredSmallFile(int64_t length, int64_t compressed) {
  // Compressed data is kept only when it is smaller than the data itself (an icon is not).
  if (compressed < length && compressed <= kMaxInline) return compressed;
  if (length <= kMaxInline) return length;
  return StoredChunk(length, compressed);
}

class Compressor {
 public:
  explicit Compressor(int level) : level_(level > 0 ? level : kDefaultZstdLevel) {
    context_ = ZSTD_createCCtx();
    out_.resize(ZSTD_compressBound(kChunk));
  }
  ~Compressor() { ZSTD_freeCCtx(context_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The compressed size, as the file system's zstd with its 128 KiB window makes it.
  int64_t Compress(const char* data, size_t length) {
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level_);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, 17);
    ZSTD_CCtx_setPledgedSrcSize(context_, length);
    const size_t n = ZSTD_compress2(context_, out_.data(), out_.size(), data, length);
    return ZSTD_isError(n) ? static_cast<int64_t>(length) : static_cast<int64_t>(n);
  }

 private:
  int level_;
  ZSTD_CCtx* context_;
  std::vector<char> out_;
};

// One chunk to compress: its file, where it starts and how long it is.
struct ChunkJob {
  size_t file;
  int64_t offset;
  int64_t length;
};

struct FileModel {
  const WalkedFile* walked = nullptr;  // its first name among the walked files
  int64_t size = 0;
  int64_t dataChunks = 0;     // chunks that hold data (holes left out)
  int64_t sampledChunks = 0;  // of them compressed
  std::atomic<int64_t> sampledStored{0};
  std::atomic<int64_t> sampledRaw{0};     // the bytes compressed, and what they came to
  std::atomic<int64_t> sampledPacked{0};
  std::atomic<int> readError{0};  // errno of a failed read
  bool small = false;         // one sector or less: inline rules
  // A file of one chunk that is not compressed: its forecast comes from how the files of its
  // kind were stored.
  bool standIn = false;
  int64_t chunkLength = 0;
  std::string kind;  // its extension and size class
};

// The chunks of the file's data ranges (holes skipped), each range cut in 128 KiB chunks from its
// start, as the file system cuts a rewrite.
std::vector<std::pair<int64_t, int64_t>> DataChunks(int fd, int64_t size) {
  std::vector<std::pair<int64_t, int64_t>> chunks;
  int64_t at = 0;
  while (at < size) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // Data ranges begin and end on sectors.
    const int64_t start = data / kSector * kSector;
    const int64_t end = std::min<int64_t>(RoundUp(hole, kSector), size);
    for (int64_t c = start; c < end; c += kChunk) chunks.push_back({c, std::min(kChunk, end - c)});
    at = std::max<int64_t>(end, at + 1);
  }
  return chunks;
}

// One chunk out of each group of `step`, at a place that moves from group to group so that a
// file with a period of its own is not sampled in step with it.
bool Sampled(int64_t index, int64_t step) {
  if (step <= 1) return true;
  const int64_t group = index / step;
  return index % step == (group * 7 + step / 2) % step;
}

// The walked file opened again by its name: only that very file is read (a link or another node
// put at its name since is not), and nothing waits on a fifo.
UniqueFd OpenWalked(const WalkedFile& file) {
  struct stat seen {};
  seen.st_dev = file.device;
  seen.st_ino = file.inode;
  seen.st_mode = S_IFREG;
  struct stat st;
  return OpenSeenNodeAt(AT_FDCWD, file.path.c_str(), seen, O_RDONLY, &st);
}

// `mayStandIn`: the file need not be compressed when it has one chunk.
void PlanFile(FileModel& file, std::vector<ChunkJob>& jobs, size_t fileIndex, bool mayStandIn) {
  const UniqueFd fd = OpenWalked(*file.walked);
  if (!fd.ok()) {
    file.readError = errno;
    return;
  }
  const auto chunks = DataChunks(fd.get(), file.size);
  file.dataChunks = static_cast<int64_t>(chunks.size());
  file.small = file.size <= kSector && chunks.size() == 1;
  if (chunks.size() == 1 && mayStandIn) {
    file.standIn = true;
    file.chunkLength = chunks[0].second;
    return;
  }
  const int64_t step =
      file.dataChunks > kSampleAbove ? std::min(kMaxStep, file.dataChunks / kSampledChunks) : 1;
  for (int64_t i = 0; i < file.dataChunks; ++i) {
    if (!Sampled(i, step)) continue;
    jobs.push_back({fileIndex, chunks[i].first, chunks[i].second});
    ++file.sampledChunks;
  }
}

// The threads of a forecast when the caller names none.
constexpr unsigned kDefaultThreads = 2;

void RunJobs(std::vector<FileModel>& files, const std::vector<ChunkJob>& jobs, int level,
             unsigned threads, const std::atomic<bool>* stop) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    Compressor compressor(level);  // one per thread: making one costs more than a small file
    std::vector<char> buffer(kChunk);
    size_t openFile = static_cast<size_t>(-1);
    UniqueFd fd;
    for (size_t j = next++; j < jobs.size(); j = next++) {
      if (stop && stop->load(std::memory_order_relaxed)) return;
      const ChunkJob& job = jobs[j];
      FileModel& file = files[job.file];
      if (job.file != openFile) {
        fd = OpenWalked(*file.walked);
        openFile = job.file;
      }
      const ssize_t n = fd.ok() ? pread(fd.get(), buffer.data(), job.length, job.offset) : -1;
      if (n < 0) {
        file.readError = fd.ok() ? errno : EACCES;
        continue;
      }
      const int64_t packed = compressor.Compress(buffer.data(), static_cast<size_t>(n));
      file.sampledStored += file.small ? StoredSmallFile(n, packed) : StoredChunk(n, packed);
      file.sampledRaw += n;
      file.sampledPacked += packed;
    }
  };
  if (threads == 0) threads = std::max(1u, std::min(kDefaultThreads, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && jobs.size() > 1; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

int64_t ForecastOf(const FileModel& file, const std::map<std::string, double>& shareOfKind) {
  if (file.standIn) {
    const auto known = shareOfKind.find(file.kind);
    const double share = known != shareOfKind.end() ? known->second : shareOfKind.at("");
    return static_cast<int64_t>(share * file.chunkLength + 0.5);
  }
  if (file.sampledChunks == 0) return 0;
  if (file.sampledChunks == file.dataChunks) return file.sampledStored;
  return static_cast<int64_t>(static_cast<double>(file.sampledStored) * file.dataChunks /
                              file.sampledChunks);
}

// The share of their bytes that the compressed files of one chunk of each kind keep on disk
// (bytes stored over file bytes); under "" all of them together, or every file when none has one
// chunk. The stored bytes are averaged, not the compressed ones: a file is stored in whole
// sectors, or inline, and the average of the compressed sizes put through those rules misses by
// up to a sector per file.
std::map<std::string, double> StoredShareOfKinds(const std::vector<FileModel>& files) {
  std::map<std::string, std::pair<int64_t, int64_t>> sums;
  std::pair<int64_t, int64_t> all{0, 0}, any{0, 0};
  for (const FileModel& f : files) {
    any.first += f.sampledStored;
    any.second += f.sampledRaw;
    if (f.standIn || f.dataChunks != 1) continue;
    sums[f.kind].first += f.sampledStored;
    sums[f.kind].second += f.sampledRaw;
    all.first += f.sampledStored;
    all.second += f.sampledRaw;
  }
  std::map<std::string, double> ratios;
  for (const auto& [kind, sum] : sums) {
    if (sum.second > 0) ratios[kind] = static_cast<double>(sum.first) / sum.second;
  }
  const auto& overall = all.second > 0 ? all : any;
  ratios[""] = overall.second > 0 ? static_cast<double>(overall.first) / overall.second : 1.0;
  return ratios;
}

// In a tree of many files, one in kStandInStep of the files of one chunk of each kind is
// compressed and stands for the others. A kind is an extension and a size class: files of one
// type and about one size are stored alike, while a small file of a type compresses worse than a
// large one and is stored differently around the sector and the inline limit.
int64_t SizeClass(int64_t size) {
  return size <= kSector ? (size + 255) / 256 : 16 + (size + kSector - 1) / kSector;
}
constexpr size_t kStandInsAbove = 256;
constexpr int64_t kStandInStep = 4;

}  // namespace

int64_t StoredBytesOfData(const std::string& data, int level) {
  Compressor compressor(level);
  const int64_t size = static_cast<int64_t>(data.size());
  if (size == 0) return 0;
  if (size <= kSector) return StoredSmallFile(size, compressor.Compress(data.data(), data.size()));
  int64_t stored = 0;
  for (int64_t at = 0; at < size; at += kChunk) {
    const int64_t length = std::min(kChunk, size - at);
    stored += StoredChunk(length, compressor.Compress(data.data() + at, length));
  }
  return stored;
}

namespace {

// Models the regular files (by name, each file once however many names it has; each name counts
// its bytes, as the item's size does) into a forecast per name, handed to `take`, on `threads`
// threads (0: as many as the machine has). A forecast stopped by *stop is false, with no text.
// Nothing is copied per file: a tree of many files is modelled within little memory.
using TakeForecast = std::function<void(const std::string& path, int64_t bytes)>;
bool ModelFiles(const std::vector<WalkedFile>& regularNames, int level, unsigned threads,
                const TakeForecast& take, std::string* error,
                const std::atomic<bool>* stop = nullptr) {
  // Each name's file (its place in `files`); a file of several names is modelled once.
  std::vector<size_t> fileOfName(regularNames.size());
  std::map<std::pair<dev_t, ino_t>, size_t> linked;
  std::vector<const WalkedFile*> regular;
  for (size_t n = 0; n < regularNames.size(); ++n) {
    const WalkedFile& file = regularNames[n];
    if (file.links > 1) {
      const auto found = linked.emplace(std::make_pair(file.device, file.inode), regular.size());
      if (!found.second) {
        fileOfName[n] = found.first->second;
        continue;
      }
    }
    fileOfName[n] = regular.size();
    regular.push_back(&file);
  }
  // Sized once, then never moved: the jobs refer to the files by their place.
  std::vector<FileModel> files(regular.size());
  std::vector<ChunkJob> jobs;
  std::map<std::string, int64_t> seenOfKind;
  for (size_t i = 0; i < regular.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    FileModel& file = files[i];
    file.walked = regular[i];
    file.size = regular[i]->size;
    file.kind = AsciiLower(PathExtension(file.walked->path)) + "/" + std::to_string(SizeClass(file.size));
    const bool mayStandIn = regular.size() > kStandInsAbove &&
                            file.size <= kChunk && seenOfKind[file.kind]++ % kStandInStep != 0;
    PlanFile(file, jobs, i, mayStandIn);
  }
  RunJobs(files, jobs, level, threads, stop);
  if (stop && stop->load()) return false;
  for (const FileModel& file : files) {
    if (file.readError != 0) {
      if (error) *error = "Cannot read " + file.walked->path + ": " + std::strerror(file.readError);
      return false;
    }
  }
  const std::map<std::string, double> shares = StoredShareOfKinds(files);
  for (size_t n = 0; n < regularNames.size(); ++n)
    take(regularNames[n].path, ForecastOf(files[fileOfName[n]], shares));
  return true;
}

// Models every regular file of the tree; *kept gets the bytes of everything else.
bool ModelTree(const std::string& item, int level, const LeaveOutNode& leaveOut, unsigned threads,
               const TakeForecast& take, int64_t* kept, std::string* error) {
  *kept = 0;
  struct stat root;
  if (lstat(item.c_str(), &root) != 0) {
    if (error) *error = "Cannot read " + item + ": " + std::strerror(errno);
    return false;
  }
  std::vector<WalkedFile> regular;
  const bool walked = WalkTree(
      item, false,
      [&](const TreeNode& node) {
        if (!node.sameMount) return WalkStep::SkipChildren;
        if (node.depth > 0 && leaveOut && leaveOut(node.path, node.st))
          return S_ISDIR(node.st.st_mode) ? WalkStep::SkipChildren : WalkStep::Continue;
        if (S_ISDIR(node.st.st_mode)) return WalkStep::Continue;
        if (!S_ISREG(node.st.st_mode)) {
          *kept += platform::AllocatedBytes(node.path, node.st);
          return WalkStep::Continue;
        }
        regular.emplace_back(node.path, node.st);
        return WalkStep::Continue;
      },
      error);
  return walked && ModelFiles(regular, level, threads, take, error);
}

}  // namespace

bool EstimateCompressedSize(const std::string& item, int level, CompressionEstimate* estimate,
                            std::string* error) {
  *estimate = CompressionEstimate{};
  int64_t files = 0, kept = 0;
  if (!ModelTree(item, level, nullptr, 0, [&](const std::string&, int64_t bytes) { files += bytes; },
                 &kept, error))
    return false;
  estimate->afterBytes = kept + files;
  return true;
}

bool EstimateGatheredFiles(const ItemStorage& gathered, int level, CompressionEstimate* estimate,
                           std::string* error, const std::atomic<bool>* stop) {
  *estimate = CompressionEstimate{};
  if (!gathered.unreadable.empty()) {
    if (error) *error = gathered.unreadable;
    return false;
  }
  int64_t files = 0;
  if (!ModelFiles(gathered.files, level, 0, [&](const std::string&, int64_t bytes) { files += bytes; },
                  error, stop))
    return false;
  estimate->afterBytes = gathered.otherBytes + files;
  return true;
}

bool EstimateFilesOfTree(const std::string& root, int level, const LeaveOutNode& leaveOut,
                         std::map<std::string, int64_t>* afterBytesOfFile, std::string* error,
                         unsigned threads) {
  afterBytesOfFile->clear();
  int64_t kept = 0;
  return ModelTree(root, level, leaveOut, threads,
                   [&](const std::string& path, int64_t bytes) { (*afterBytesOfFile)[path] = bytes; },
                   &kept, error);
}

}  // namespace vorlane
