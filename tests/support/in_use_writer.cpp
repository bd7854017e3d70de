// A program that uses a file the way other programs do while Vorlane works on it: it writes
// until it gets SIGTERM, then records what the file must hold now.
//
//   vorlane_in_use_writer MODE PATH EXPECTED
//
// MODE                 what it does, over and over
//   append-fd          appends a line through one descriptor opened with O_APPEND
//   append-reopen      opens with O_APPEND, appends a line, closes (a shell's ">>")
//   pwrite             overwrites a line at one of a few offsets inside the file
//   truncate           truncates the file and writes a new short text (a shell's ">")
//   rename-save        writes a new version beside the file and renames it over (an editor)
//   create             makes a new file in the folder PATH
//   sqlite             commits one row per transaction to the database PATH in WAL mode
//
// EXPECTED gets the file's expected content (create: "name<TAB>content" lines; sqlite: the
// number of committed rows). EXPECTED + ".ready" appears once the first write is done.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

void OnTerm(int) { stopRequested = true; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool WriteFully(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool PwriteFully(int fd, const std::string& text, off_t offset) {
  return pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
}

void Pause() { usleep(1000); }

// Runs `step(i)` until SIGTERM; announces readiness after the first step.
template <typename Step>
bool Loop(const std::string& expected, Step step) {
  for (long i = 0; !stopRequested; ++i) {
    if (!step(i)) return false;
    if (i == 0) WriteAll(expected + ".ready", "");
    Pause();
  }
  return true;
}

std::string Line(const char* mode, long i) { return std::string(mode) + " " + std::to_string(i) + "\n"; }

int RunSqlite(const std::string& path, const std::string& expected) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 2;
  sqlite3_busy_timeout(db, 10000);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(i INTEGER, v TEXT);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return 2;
  long committed = 0;
  const bool ok = Loop(expected, [&](long i) {
    const std::string sql = "BEGIN; INSERT INTO t VALUES(" + std::to_string(i) +
                            ", 'row " + std::to_string(i) + "'); COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    ++committed;
    return true;
  });
  sqlite3_close(db);
  WriteAll(expected, std::to_string(committed));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODE PATH EXPECTED\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], path = argv[2], expected = argv[3];
  signal(SIGTERM, OnTerm);
  if (mode == "sqlite") return RunSqlite(path, expected);

  std::string content = mode == "create" ? std::string() : ReadAll(path);
  bool ok = true;
  if (mode == "append-fd") {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ok = fd >= 0 && Loop(expected, [&](long i) {
      content += Line("append-fd", i);
      return WriteFully(fd, Line("append-fd", i));
    });
  } else if (mode == "append-reopen") {
    ok = Loop(expected, [&](long i) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      const bool written = fd >= 0 && WriteFully(fd, Line("append-reopen", i));
      if (fd >= 0) close(fd);
      content += Line("append-reopen", i);
      return written;
    });
  } else if (mode == "pwrite") {
    const int fd = open(path.c_str(), O_WRONLY);
    const off_t slots = static_cast<off_t>(content.size() >> 20);
    ok = fd >= 0 && slots > 0 && Loop(expected, [&](long i) {
      const std::string text = Line("pwrite", i);
      const off_t offset = (i * 7919 % slots) << 20;
      content.replace(static_cast<size_t>(offset), text.size(), text);
      return PwriteFully(fd, text, offset);
    });
  } else if (mode == "truncate") {
    ok = Loop(expected, [&](long i) {
      const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
      content = Line("truncate", i);
      const bool written = fd >= 0 && WriteFully(fd, content);
      if (fd >= 0) close(fd);
      return written;
    });
  } else if (mode == "rename-save") {
    ok = Loop(expected, [&](long i) {
      content = Line("rename-save", i);
      const std::string temporary = path + ".saving";
      return WriteAll(temporary, content) && rename(temporary.c_str(), path.c_str()) == 0;
    });
  } else if (mode == "create") {
    ok = Loop(expected, [&](long i) {
      const std::string name = "created_" + std::to_string(i) + ".txt";
      content += name + "\t" + Line("create", i);
      return WriteAll(path + "/" + name, Line("create", i));
    });
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  WriteAll(expected, content);
  return ok ? 0 : 1;
}
