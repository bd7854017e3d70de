// A batch killed at random moments (SIGKILL, also while a row is being committed) leaves a history
// that SQLite finds intact and that matches the disk: every "Compressed" row names an item that is
// compressed, no item has two rows, and an item seen compressed more than a second before the
// kill has its row. Rounds of kills go to one history file, as the restarts of a user would.
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "app_test_support.h"
#include "engine/item.h"
#include "history/history_store.h"
#include "item_test_support.h"
#include "tests/support/background_process.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 6;
constexpr int kFilesPerRound = 300;

// PRAGMA integrity_check on a read-write connection of its own, as the program's next start
// would open the file: a hot journal left by the kill is rolled back first.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

// Rows per path and status, as the history holds them.
std::map<std::string, std::vector<std::string>> RowsByPath(const std::string& db) {
  std::map<std::string, std::vector<std::string>> rows;
  const std::string listed = RawQuery(
      db, "SELECT group_concat(full_path || char(9) || status, char(10)) FROM compression_history;");
  for (const QString& line : QString::fromStdString(listed).split('\n', Qt::SkipEmptyParts)) {
    const QStringList parts = line.split('\t');
    rows[parts[0].toStdString()].push_back(parts.value(1).toStdString());
  }
  return rows;
}

}  // namespace

class KilledBatchTest : public QObject {
  Q_OBJECT
 private slots:
  void killedBatchLeavesAnIntactMatchingHistory() {
    BtrfsVolume volume;
    if (!volume.usable()) QSKIP(volume.skipReason().c_str());
    TempDir dir;
    const std::string db = dir / "Vorlane_history.db";
    std::mt19937 random(20261217);
    std::map<std::string, Clock::time_point> seenCompressed;
    std::vector<std::string> all;
    int killedHalfWay = 0;  // rounds ended by the kill with some items done and some not

    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::string> args = {VORLANE_BATCH_WRITER, db};
      std::vector<std::string> files;
      for (int i = 0; i < kFilesPerRound; ++i) {
        const std::string path = volume / ("r" + std::to_string(round) + "_" +
                                           std::to_string(i) + ".txt");
        QVERIFY(WriteFile(path, CompressibleText(round * 1000 + i, 64 << 10)));
        files.push_back(path);
      }
      volume.Sync();
      args.insert(args.end(), files.begin(), files.end());
      all.insert(all.end(), files.begin(), files.end());

      // Watch the files as the batch goes and kill it at a random point of its progress: after a
      // random number of finished items, and a random moment into the item after them.
      const int killAfter = std::uniform_int_distribution<>(1, kFilesPerRound - 2)(random);
      const auto extra = std::chrono::milliseconds(std::uniform_int_distribution<>(0, 40)(random));
      BackgroundProcess writer(args, dir / "writer.log");
      QVERIFY(writer.started());
      const Clock::time_point start = Clock::now();
      Clock::time_point reached{};
      Clock::time_point killedAt;
      while (true) {
        int finished = 0;
        for (const std::string& path : files) {
          if (!seenCompressed.count(path) && IsItemCompressed(path)) {
            seenCompressed[path] = Clock::now();
          }
          finished += seenCompressed.count(path) ? 1 : 0;
        }
        if (finished >= killAfter && reached == Clock::time_point{}) reached = Clock::now();
        const bool due = reached != Clock::time_point{} && Clock::now() - reached >= extra;
        if (due || Clock::now() - start >= std::chrono::seconds(120)) {
          writer.Signal(SIGKILL);
          killedAt = Clock::now();
          break;
        }
      }
      const int status = writer.Wait();
      QVERIFY2(status == 128 + SIGKILL || status == 0, ReadFile(dir / "writer.log").c_str());
      const auto done = std::count_if(files.begin(), files.end(),
                                      [](const std::string& f) { return IsItemCompressed(f); });
      if (status != 0 && done > 0 && done < kFilesPerRound) ++killedHalfWay;

      QCOMPARE(IntegrityCheck(db), std::string("ok"));
      const auto rows = RowsByPath(db);
      for (const auto& [path, statuses] : rows) {
        QVERIFY2(statuses.size() == 1, path.c_str());
        if (statuses[0] == "Compressed") QVERIFY2(IsItemCompressed(path), path.c_str());
      }
      for (const std::string& path : files) {
        const auto seen = seenCompressed.find(path);
        if (seen != seenCompressed.end() && killedAt - seen->second > std::chrono::seconds(1)) {
          QVERIFY2(rows.count(path) == 1, ("no row for " + path).c_str());
        }
      }
    }
    // Every row still names a file that is compressed, and the program opens the file as sound.
    for (const auto& [path, statuses] : RowsByPath(db)) QVERIFY(IsItemCompressed(path));
    QCOMPARE(int(OpenHistoryStoreAt(db).outcome), int(HistoryOpenReport::Outcome::Opened));
    CloseHistoryStore();
    QVERIFY(RowsByPath(db).size() > 0);
    QVERIFY(killedHalfWay >= kRounds / 2);
  }
};

VORLANE_APP_TEST(KilledBatchTest);
#include "killed_batch_test.moc"
