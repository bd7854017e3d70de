// A scoped temporary folder for tests that touch the disk.
#pragma once

#include <string>

namespace vorlane::test {

class TempDir {
 public:
  // Created under `parent` (default: $TMPDIR or /tmp).
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Small file helpers for fixtures.
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Both files can be read and hold the same bytes (compared block by block).
bool SameContent(const std::string& a, const std::string& b);
bool MakeDirs(const std::string& path);
// Runs a shell command; returns its exit status (-1 when it could not run).
int Shell(const std::string& command);
// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace vorlane::test
