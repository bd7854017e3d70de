// A batch killed with SIGKILL at an arbitrary moment: every item that had finished more than a
// second before the kill has its history row, and the file passes SQLite's integrity check. A
// real program (tests/app/batch_probe_main.cpp) runs a real batch on a btrfs volume.
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "item_test_support.h"
#include "app/state/status_texts.h"
#include "engine/item.h"
#include "tests/support/background_process.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

using Clock = std::chrono::steady_clock;

struct FinishedItem {
  std::string status;
  std::string path;
  Clock::time_point seen;
};

// Reads the lines the probe has completed since `offset`, stamped with the time they were seen.
void ReadNewLines(const std::string& output, std::streamoff& offset,
                  std::vector<FinishedItem>& items) {
  std::ifstream in(output);
  in.seekg(offset);
  std::string line;
  while (std::getline(in, line) && !in.eof()) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) items.push_back({line.substr(0, tab), line.substr(tab + 1), Clock::now()});
    offset = in.tellg();
  }
}

// The history's rows as path -> status.
std::map<std::string, std::string> RowStatuses(const std::string& db) {
  const std::string all = RawQuery(
      db, "SELECT group_concat(full_path || char(9) || status, char(10)) FROM "
          "compression_history;");
  std::map<std::string, std::string> rows;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.rfind('\t');
    if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return rows;
}

}  // namespace

class BatchKillTest : public QObject {
  Q_OBJECT
 private slots:
  void killedBatchKeepsTheRowsOfFinishedItems() {
    BtrfsVolume volume;
    if (!volume.usable()) QSKIP(volume.skipReason().c_str());
    TempDir home;
    const std::string db = home / ".local/share/Vorlane_history.db";
    constexpr int kFiles = 1000;
    // Killed right after the first item, and deep in the batch; the second run also opens the
    // log the first kill left behind.
    for (const int killAfter : {1, 300}) {
      const std::string dir = volume / ("round" + std::to_string(killAfter));
      QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
      for (int i = 0; i < kFiles; ++i) {
        QVERIFY(WriteFile(dir + "/f" + std::to_string(10000 + i) + ".txt",
                          CompressibleText(i, 8192 + (i * 7919) % 16384)));
      }
      const std::string output = home / "probe.txt";
      BackgroundProcess probe({VORLANE_BATCH_PROBE, dir, volume / "backups/"}, output, home.path());
      QVERIFY(probe.started());
      std::vector<FinishedItem> finished;
      std::streamoff offset = 0;
      const auto readFor = [&](auto until) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(120);
        while (!until() && Clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ReadNewLines(output, offset, finished);
        }
      };
      readFor([&] { return finished.size() >= static_cast<size_t>(killAfter); });
      QVERIFY2(finished.size() >= static_cast<size_t>(killAfter), "the batch did not start");
      const Clock::time_point graceEnd = Clock::now() + std::chrono::milliseconds(1100);
      readFor([&] { return Clock::now() >= graceEnd; });
      probe.Signal(SIGKILL);
      const Clock::time_point killed = Clock::now();
      QCOMPARE(probe.Wait(), 128 + SIGKILL);
      ReadNewLines(output, offset, finished);

      QCOMPARE(RawQuery(db, "PRAGMA integrity_check;"), std::string("ok"));
      const std::map<std::string, std::string> rows = RowStatuses(db);
      int due = 0;
      for (const FinishedItem& item : finished) {
        // Every finished item has its row with its own status, a failed one too.
        const std::string what = item.status + ": " + item.path;
        QVERIFY2(item.status == kStatusCompressed || item.status == kStatusFailed, what.c_str());
        if (killed - item.seen < std::chrono::seconds(1)) continue;
        ++due;
        const auto row = rows.find(item.path);
        QVERIFY2(row != rows.end() && row->second == item.status, what.c_str());
      }
      QVERIFY(due >= killAfter);
      // No row of an item not yet done: the window may show an item later than its row is
      // written, but every "Compressed" row names a file that is compressed.
      for (const auto& [path, status] : rows) {
        if (path.rfind(dir + "/", 0) == 0 && status == kStatusCompressed)
          QVERIFY2(IsItemCompressed(path), path.c_str());
      }
    }
  }
};

VORLANE_APP_TEST(BatchKillTest);
#include "batch_kill_test.moc"
