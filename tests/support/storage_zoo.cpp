#include "tests/support/storage_zoo.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/support/temp_dir.h"

namespace vorlane::test {

namespace {

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string Chain(const std::string& root, int levels) {
  std::string dir = root;
  for (int i = 0; i < levels; ++i) dir += "/d";
  MakeDirs(dir);
  return dir;
}

}  // namespace

std::string Text(size_t size, int seed) {
  std::string s;
  while (s.size() < size) s += "line " + std::to_string(seed) + " of what the disk holds\n";
  s.resize(size);
  return s;
}

void MakeStorageZoo(const BtrfsVolume& volume, const std::string& root) {
  const std::string q = ShellQuote(root);
  for (const char* dir : {"many/f0", "many/f1", "many/f2", "gaps/a", "gaps/b", "shapes", "marked",
                          "rewritten", "by-mount", "names"})
    MakeDirs(root + "/" + dir);
  // Many small files (stored inline) and a few large ones, in more entries than one thread takes.
  for (int f = 0; f < 2600; ++f) {
    WriteFile(root + "/many/f" + std::to_string(f % 3) + "/" + std::to_string(f),
              Text(50 + (f * 37) % 3000, f));
  }
  // Neighbouring files of one folder with other files' inodes between them.
  for (int f = 0; f < 12; ++f) {
    WriteFile(root + "/gaps/a/" + std::to_string(f), Text(5000 + f, f));
    for (int g = 0; g < 90; ++g) WriteFile(root + "/gaps/b/" + std::to_string(f * 100 + g), "x");
  }
  // Extent shapes.
  WriteFile(root + "/shapes/text", Text(3 * 1024 * 1024 + 11, 1));
  WriteFile(root + "/shapes/noise", Noise(300 * 1024, 2));
  WriteFile(root + "/shapes/mixed", Noise(70 * 1024, 3) + Text(600 * 1024, 3));
  WriteFile(root + "/shapes/empty", "");
  Shell("truncate -s 10M " + q + "/shapes/sparse && printf tail | dd of=" + q +
        "/shapes/sparse bs=1 seek=9000000 conv=notrunc status=none");
  Shell("fallocate -l 1M " + q + "/shapes/prealloc && touch " + q + "/shapes/prealloc0 && " +
        "fallocate -n -l 64K " + q + "/shapes/prealloc0");
  // More extents than one search returns: 5000 separate pieces of data with holes between.
  {
    const int fd = open((root + "/shapes/pieces").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block = Noise(4096, 4);
    for (int i = 0; i < 5000; ++i) (void)!pwrite(fd, block.data(), block.size(), i * 8192);
    close(fd);
  }
  // Compressed in every way: the property, the flag, a rewrite without either.
  Shell("setfattr -n btrfs.compression -v zstd " + q + "/marked");
  WriteFile(root + "/marked/by-folder", Text(400 * 1024, 4));
  WriteFile(root + "/marked/flag", "");
  Shell("chattr +c " + q + "/marked/flag");
  WriteFile(root + "/marked/flag", Text(200 * 1024, 5));
  WriteFile(root + "/marked/none", Text(200 * 1024, 6));
  Shell("setfattr -n btrfs.compression -v none " + q + "/marked/none");
  WriteFile(root + "/rewritten/a", Text(500 * 1024, 7));
  WriteFile(root + "/rewritten/small", Text(1500, 7));
  volume.Sync();
  Shell("btrfs filesystem defragment -czstd " + q + "/rewritten/a " + q +
        "/rewritten/small >/dev/null 2>&1");
  // The mount's own compression: files compressed with no mark, inline ones too.
  Shell("mount -o remount,compress-force=zstd " + ShellQuote(volume.mountPoint()));
  WriteFile(root + "/by-mount/large", Text(800 * 1024, 8));
  WriteFile(root + "/by-mount/inline", Text(1800, 8));
  volume.Sync();
  Shell("mount -o remount,compress=no " + ShellQuote(volume.mountPoint()));
  // Names that are not plain files.
  WriteFile(root + "/names/file", Text(9000, 9));
  Shell("ln " + q + "/marked/by-folder " + q + "/marked/hard && ln " + q + "/names/file " + q +
        "/names/hard && ln " + q + "/names/file " + q +
        "/shapes/hard && ln -s file " + q + "/names/link && ln -s gone " + q +
        "/names/dangling && mkfifo " + q + "/names/fifo");
  // A subvolume: another device number inside the tree.
  Shell("btrfs subvolume create " + q + "/subvolume >/dev/null");
  WriteFile(root + "/subvolume/in", Text(70000, 10));
  // Depth limits: a compressed file at depth 12 and at 13, plain ones at 64 and 65.
  const std::string d11 = Chain(root + "/deep12", 11), d12 = Chain(root + "/deep13", 12);
  for (const std::string& dir : {d11, d12}) {
    WriteFile(dir + "/c", "");
    Shell("setfattr -n btrfs.compression -v zstd " + ShellQuote(dir + "/c"));
    WriteFile(dir + "/c", Text(100000, 11));
  }
  const std::string d63 = Chain(root + "/deep64", 63);
  WriteFile(d63 + "/at64", Text(7, 12));
  WriteFile(d63 + "/d/at65", Text(1000, 12));
  volume.Sync();
  Shell("chmod -R a+rX " + ShellQuote(std::filesystem::path(volume.mountPoint()).parent_path()));
}


}  // namespace vorlane::test
