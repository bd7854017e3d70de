/*
 * Puts the program into a known state for a test, acts on it as a user would, and reads back what
 * it did. StartAppOnBtrfs and StopAppOnBtrfs bracket a test, and the calls between them work on
 * the one program reached through App(). The queue and the shown item are copied under their
 * locks, so a test compares a snapshot. The two waiting functions differ in what they deliver:
 * WaitUntilIdle runs the event loop, while TakeCompressCheck hands over only events already
 * posted.
 */
#include "item_test_support.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <errno.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app_test_support.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {

std::string StartAppOnBtrfs(std::unique_ptr<BtrfsVolume>& volume, std::unique_ptr<StartedApp>& app) {
  volume = std::make_unique<BtrfsVolume>();
  // The unusable volume object stays in `volume` and `app` is left as it was; StopAppOnBtrfs
  // accepts a null `app`.
  if (!volume->usable()) return volume->skipReason();
  ClearStoredPreferences();
  app = StartApp();
  return {};
}

bool StopAppOnBtrfs(std::unique_ptr<BtrfsVolume>& volume, std::unique_ptr<StartedApp>& app) {
  // Without a program there is nothing to wait for, and the result is true. The program then goes
  // before the volume, since it may still use files there.
  const bool idle = !app || WaitUntilIdle();
  app.reset();
  volume.reset();
  ClearStoredPreferences();
  return idle;
}

void DropFiles(MainWindow& window, const char* target, const QStringList& paths) {
  QWidget* widget = Control(window, target);
  // A table view receives drag events through its viewport, and sendEvent does no hit-testing that
  // would find it.
  if (auto* table = qobject_cast<QTableView*>(widget)) widget = table->viewport();
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // sendEvent returns only after delivery, so `mime` on the stack outlives both events. The drop
  // follows even when the enter was refused.
  QApplication::sendEvent(widget, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
}

CurrentItemRecord ShownItem() {
  std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
  return App().currentItem;
}

std::string CompressibleText(int seed, size_t bytes) {
  std::string text;
  // Whole lines are added until the size is reached. Seed 7 and 100 bytes: each line has 62
  // characters, so two make 124, which resize cuts to 100.
  for (int line = 0; text.size() < bytes; ++line) {
    text += "line " + std::to_string(line % 97) + " of item " + std::to_string(seed) +
            ": the quick brown fox jumps over the lazy dog\n";
  }
  text.resize(bytes);
  return text;
}

int FailThreadCreation(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  // Thread creation functions return their error number instead of setting errno; EAGAIN is the
  // one for lacking resources.
  return EAGAIN;
}

std::vector<QueueEntry> QueueRows() {
  std::lock_guard<std::recursive_mutex> lock(App().queueLock);
  return App().queue;
}

std::string WithForecast(const std::string& summary, const std::string& forecastLine) {
  const size_t failed = summary.find("\nFailed: ");
  if (forecastLine.empty() || failed == std::string::npos) return summary;
  std::string text = summary;
  // In "a\nFailed: 2\nb" the match is at 1 and the line ends at 11, so the forecast goes in at 12,
  // before "b".
  text.insert(text.find('\n', failed + 1) + 1, forecastLine + "\n");
  return text;
}

QStringList QueueRowStatuses() {
  QStringList rows;
  for (const QueueEntry& row : QueueRows()) rows << QString::fromStdString(row.name + ":" + row.status);
  return rows;
}

int QueueTableRows(MainWindow& window) {
  return Control<QTableView>(window, "QueueTable")->model()->rowCount();
}

QString QueueTableCell(MainWindow& window, int row, int column, int role) {
  QAbstractItemModel* model = Control<QTableView>(window, "QueueTable")->model();
  return model->data(model->index(row, column), role).toString();
}

QString LabelText(MainWindow& window, const char* name) {
  return Control<QLabel>(window, name)->text();
}

bool WaitUntilIdle() {
  for (int i = 0; i < 6000; ++i) {
    if (!IsWorkerBusy(App()) && !App().workerRunning.load() && App().forecastsRunning.load() == 0) {
      // The final event may still be on its way.
      QCoreApplication::processEvents();
      // Handlers run by the first call may post further events; these two calls deliver them.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      return true;
    }
    QTest::qWait(10);
  }
  return false;
}

bool TakeCompressCheck() {
  for (int i = 0; i < 60000; ++i) {
    {
      // Held for the comparison only, so the worker can take the lock while events are delivered.
      std::lock_guard<std::recursive_mutex> lock(App().workerStateLock);
      if (App().workerKind != kWorkerInspect) return true;
    }
    // Events posted while these are delivered wait for the next call.
    QCoreApplication::sendPostedEvents();
    // A plain sleep, because QTest::qWait would run the event loop and deliver the later events
    // too.
    QThread::msleep(1);
  }
  return false;
}

bool ButtonEnabled(MainWindow& window, const char* name) {
  window.RunPass();
  return Control<QPushButton>(window, name)->isEnabled();
}

std::vector<HistoryRecord> HistoryRowsOf(const std::string& path) {
  std::vector<HistoryRecord> rows;
  HistoryPage page;
  if (!LoadHistoryPage({}, kSortNone, true, &page))
    QTest::qFail("the history could not be read", __FILE__, __LINE__);
  for (const HistoryRecord& row : page.rows) {
    if (row.fullPath == path) rows.push_back(row);
  }
  return rows;
}

std::string TreeContent(const std::string& path) {
  namespace fs = std::filesystem;
  auto bytes = [](const fs::path& p) { return ReadFile(p.string()); };
  if (!fs::is_directory(path)) return bytes(path);
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    const std::string relative = fs::relative(entry.path(), path).string();
    // A folder holding b.txt gives "a/" and "a/b.txt=hi". Sorting follows because the iteration
    // order is unspecified.
    entries.push_back(relative + (entry.is_regular_file() ? "=" + bytes(entry.path()) : "/"));
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& e : entries) all += e + "\n";
  return all;
}

ScopedOrdinaryUser::ScopedOrdinaryUser() {
  if (geteuid() != 0) return;
  // The first call only counts the groups, the second fetches them; max turns an error's -1 into
  // an empty list.
  groups_.resize(std::max(0, getgroups(0, nullptr)));
  groups_.resize(std::max(0, getgroups(static_cast<int>(groups_.size()), groups_.data())));
  // Groups and group ids go first, as changing them needs the root user id given up last. The
  // saved ids stay 0 for the way back.
  ok_ = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 0) == 0 &&
        setresuid(65534, 65534, 0) == 0;
  // Set even when a step failed, so that the destructor undoes the steps that worked.
  switched_ = true;
}

ScopedOrdinaryUser::~ScopedOrdinaryUser() {
  if (!switched_) return;
  // The user id comes back first, because restoring the group ids and the group list needs its
  // privilege.
  [[maybe_unused]] int a = setresuid(0, 0, 0);
  [[maybe_unused]] int b = setresgid(0, 0, 0);
  [[maybe_unused]] int c = setgroups(groups_.size(), groups_.data());
}

}  // namespace vorlane::test
