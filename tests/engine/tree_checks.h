// Checks on real trees for the copy, compression, backup and restore tests: a snapshot of
// everything a copy must keep, and how btrfs stores a file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlane::test {

// Everything a copy keeps of one node, in comparable form.
struct NodeRecord {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  dev_t rdev = 0;
  long long size = 0;
  long long mtimeSec = 0, mtimeNsec = 0, atimeSec = 0, atimeNsec = 0;
  std::string content;       // file data or link target
  std::string hardLinkOf;    // first relative path of the same inode inside the tree
  std::map<std::string, std::string> xattrs;  // without btrfs.* and the backup origin

  bool operator==(const NodeRecord&) const = default;
};
using TreeSnapshot = std::map<std::string, NodeRecord>;

// Readable failure output.
inline void PrintTo(const NodeRecord& r, std::ostream* os) {
  *os << "{mode " << std::oct << r.mode << std::dec << ", uid " << r.uid << ", gid " << r.gid
      << ", size " << r.size << ", mtime " << r.mtimeSec << "." << r.mtimeNsec << ", atime "
      << r.atimeSec << "." << r.atimeNsec << ", " << r.content.size() << " content bytes"
      << (r.hardLinkOf.empty() ? "" : ", link of " + r.hardLinkOf) << ", " << r.xattrs.size()
      << " xattrs}";
}

inline std::map<std::string, std::string> UserXattrs(const std::string& path) {
  std::map<std::string, std::string> out;
  std::vector<char> names(65536);
  const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t i = 0; i < n;) {
    const std::string name(names.data() + i);
    i += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("btrfs.", 0) == 0 || name == "user.vorlane.origin") continue;
    std::vector<char> value(65536);
    const ssize_t len = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out[name] = len >= 0 ? std::string(value.data(), static_cast<size_t>(len)) : "?";
  }
  return out;
}

inline void SnapshotInto(TreeSnapshot& snap, std::map<std::pair<dev_t, ino_t>, std::string>& inodes,
                         const std::string& path, const std::string& rel) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  NodeRecord r;
  r.mode = st.st_mode;
  r.uid = st.st_uid;
  r.gid = st.st_gid;
  r.rdev = st.st_rdev;
  r.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  r.mtimeSec = st.st_mtim.tv_sec;
  r.mtimeNsec = st.st_mtim.tv_nsec;
  r.atimeSec = st.st_atim.tv_sec;
  r.atimeNsec = st.st_atim.tv_nsec;
  r.xattrs = UserXattrs(path);
  if (S_ISREG(st.st_mode)) r.content = ReadFile(path);
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) r.content.assign(buf, static_cast<size_t>(n));
  }
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    auto [it, fresh] = inodes.emplace(std::make_pair(st.st_dev, st.st_ino), rel);
    if (!fresh) r.hardLinkOf = it->second;
  }
  snap[rel] = r;
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) SnapshotInto(snap, inodes, path + "/" + name, rel + "/" + name);
}

// Reads every file: mount test volumes with "noatime" when atimes are compared.
inline TreeSnapshot Snapshot(const std::string& path) {
  TreeSnapshot snap;
  std::map<std::pair<dev_t, ino_t>, std::string> inodes;
  SnapshotInto(snap, inodes, path, ".");
  return snap;
}

// Regular files of the tree, absolute paths.
inline std::vector<std::string> RegularFiles(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& [rel, r] : Snapshot(path)) {
    if (S_ISREG(r.mode)) out.push_back(path + rel.substr(1));
  }
  return out;
}

// Extents of a file as FIEMAP reports them: {encoded, total}.
inline std::pair<int, int> ExtentCounts(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return {-1, -1};
  std::vector<char> buf(sizeof(fiemap) + 2048 * sizeof(fiemap_extent));
  auto* fm = reinterpret_cast<fiemap*>(buf.data());
  fm->fm_start = 0;
  fm->fm_length = ~0ULL;
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  fm->fm_extent_count = 2048;
  int encoded = -1, total = -1;
  if (ioctl(fd, FS_IOC_FIEMAP, fm) == 0) {
    encoded = 0;
    total = static_cast<int>(fm->fm_mapped_extents);
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
      if (fm->fm_extents[i].fe_flags & FIEMAP_EXTENT_ENCODED) ++encoded;
    }
  }
  close(fd);
  return {encoded, total};
}

inline bool HasEncodedExtent(const std::string& path) { return ExtentCounts(path).first > 0; }

// FS_IOC_GETFLAGS of a file or folder, -1 when unavailable.
inline int InodeFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  int flags = 0;
  const int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags);
  close(fd);
  return rc == 0 ? flags : -1;
}

inline std::string Xattr(const std::string& path, const std::string& name) {
  char buf[4096];
  const ssize_t n = lgetxattr(path.c_str(), name.c_str(), buf, sizeof buf);
  return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Text that compresses well (source-like lines).
inline std::string CompressibleText(size_t bytes, unsigned seed = 1) {
  std::mt19937 gen(seed);
  static const char* words[] = {"int", "return", "const", "std::string", "value", "for", "if",
                                "{", "}", "(", ");", "vector", "auto", "path", "error", "size"};
  std::string s;
  while (s.size() < bytes) {
    s += words[gen() % 16];
    s += (gen() % 9 == 0) ? "\n" : " ";
  }
  s.resize(bytes);
  return s;
}

inline std::string RandomBytes(size_t bytes, unsigned seed = 7) {
  std::mt19937_64 gen(seed);
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(gen() & 0xff);
  return s;
}

// Entries of a folder whose names start with `prefix`.
inline std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    closedir(d);
  }
  return out;
}

inline void SetTimes(const std::string& path, long long atimeSec, long long mtimeSec, long nsec) {
  const struct timespec t[2] = {{atimeSec, nsec}, {mtimeSec, nsec + 1}};
  utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// A folder with what a real one holds: text, a sparse file, a nested and an empty folder, a
// symbolic link, a fifo, a device node, hard links, extended attributes, odd modes and old times.
inline void MakeMixedTree(const std::string& root) {
  MakeDirs(root + "/src/nested");
  MakeDirs(root + "/empty");
  WriteFile(root + "/src/main.cpp", CompressibleText(600 * 1024, 1));
  WriteFile(root + "/src/nested/notes.txt", CompressibleText(300 * 1024, 2));
  WriteFile(root + "/tiny", "x");
  WriteFile(root + "/empty-file", "");
  {
    const int fd = open((root + "/sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string head = CompressibleText(256 * 1024, 3);
    (void)!pwrite(fd, head.data(), head.size(), 0);
    (void)!pwrite(fd, head.data(), head.size(), 8 << 20);  // 8 MiB hole between
    (void)!ftruncate(fd, 12 << 20);                        // and a trailing hole
    close(fd);
  }
  link((root + "/src/main.cpp").c_str(), (root + "/main-link.cpp").c_str());
  symlink("src/main.cpp", (root + "/link-to-main").c_str());
  symlink("/nonexistent/target", (root + "/dangling").c_str());
  mkfifo((root + "/pipe").c_str(), 0640);
  mknod((root + "/null-device").c_str(), S_IFCHR | 0600, makedev(1, 3));
  setxattr((root + "/src/main.cpp").c_str(), "user.comment", "kept", 4, 0);
  setxattr((root + "/src").c_str(), "user.folder", "also kept", 9, 0);
  chmod((root + "/src/nested/notes.txt").c_str(), 0640);
  {
    // An access ACL (user 1234 may read), in the kernel's xattr form: version 2, then
    // {tag, permissions, id} for owner, named user, group, mask and others.
    const uint32_t v[] = {2,      0x0006'0001, 0xffffffff, 0x0004'0002, 1234,       0x0004'0004,
                          0xffffffff, 0x0004'0010, 0xffffffff, 0x0000'0020, 0xffffffff};
    setxattr((root + "/src/nested/notes.txt").c_str(), "system.posix_acl_access", v, sizeof v, 0);
  }
  chmod((root + "/tiny").c_str(), 04755);
  chown((root + "/tiny").c_str(), 1234, 5678);
  chmod((root + "/tiny").c_str(), 04755);
  for (const auto& [rel, r] : Snapshot(root)) {
    SetTimes(root + rel.substr(1), 1700000000, 1600000000, 123456789);
  }
}

}  // namespace vorlane::test
