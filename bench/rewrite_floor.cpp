// The least time any tool can take to compress a tree in place on btrfs, with and without the
// per-file checks vorlane-cli makes (not a test; Linux only). File paths come on standard input,
// one per line; THREADS threads take them in turn.
//
//   rewrite_floor THREADS           open, rewrite compressed (zstd), close: nothing else
//   rewrite_floor THREADS --checks  the same with the system calls of vorlane-cli's checks, in
//                                   their order, and none of its bookkeeping: where the file's
//                                   data lies (an extent listing) before it is locked, the lock
//                                   and the file's status, the listing of its shared data (its
//                                   pending data written first), the rewrite with its writeback
//                                   started, the compression mark; then, once every file is
//                                   done, each file's size read after its data is on disk.
//
// bench/compress_cli.sh runs it beside defragment and vorlane-cli (FLOOR=1): what lies between
// the floor with the checks and vorlane-cli is what the program itself adds.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

void ListExtents(int fd, bool writeFirst, bool pastTheData) {
  std::vector<unsigned char> buffer(sizeof(struct fiemap) + 256 * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_start = pastTheData ? uint64_t{1} << 62 : 0;
  map->fm_length = pastTheData ? 1 : ~uint64_t{0};
  map->fm_flags = writeFirst ? FIEMAP_FLAG_SYNC : 0;
  map->fm_extent_count = pastTheData ? 0 : 256;
  ioctl(fd, FS_IOC_FIEMAP, map);
}

void Rewrite(int fd, bool startWriting) {
  struct btrfs_ioctl_defrag_range_args args;
  std::memset(&args, 0, sizeof args);
  args.len = ~uint64_t{0};
  args.flags = BTRFS_DEFRAG_RANGE_COMPRESS | (startWriting ? BTRFS_DEFRAG_RANGE_START_IO : 0);
  args.compress_type = 3;  // zstd
  ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, &args);
}

void CompressFile(const std::string& path, bool checks) {
  if (checks) {
    const int placesFd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC);
    if (placesFd >= 0) {
      ListExtents(placesFd, false, false);
      close(placesFd);
    }
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (checks) {
    struct stat st;
    flock(fd, LOCK_EX | LOCK_NB);
    fstat(fd, &st);
    lstat(path.c_str(), &st);
    ListExtents(fd, true, false);
  }
  Rewrite(fd, checks);
  if (checks) fsetxattr(fd, "btrfs.compression", "zstd", 4, 0);
  close(fd);
}

// The size after: the file's data waited for, then its status.
void MeasureFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ListExtents(fd, true, true);
  fstat(fd, &st);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
  const bool checks = argc > 2 && std::string(argv[2]) == "--checks";
  if (threads < 1 || threads > 256 || (argc > 2 && !checks)) {
    std::fprintf(stderr, "usage: rewrite_floor THREADS [--checks] < list of files\n");
    return 2;
  }
  std::vector<std::string> paths;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) paths.push_back(line);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (size_t at; (at = next++) < paths.size();) CompressFile(paths[at], checks);
    });
  for (std::thread& worker : workers) worker.join();
  if (checks)
    for (const std::string& path : paths) MeasureFile(path);
  return 0;
}
