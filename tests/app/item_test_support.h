// Helpers of the tests that drive single mode with real items: drops through Qt's drag-and-drop
// path, what the detail area shows, and running a step as an ordinary user.
#pragma once

#include <QString>
#include <QStringList>

#include <pthread.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/main/main_window.h"
#include "history/history_queries.h"

namespace vorlane::test {

class BtrfsVolume;
struct StartedApp;

// The set-up of the tests that compress for real: a btrfs loop volume, and the program started
// with no stored preferences. Returns the reason to skip when no volume can be made (then
// nothing is started).
std::string StartAppOnBtrfs(std::unique_ptr<BtrfsVolume>& volume, std::unique_ptr<StartedApp>& app);
// Their end: waits for the workers, then ends the program, the volume and the stored
// preferences. False when a worker kept running.
bool StopAppOnBtrfs(std::unique_ptr<BtrfsVolume>& volume, std::unique_ptr<StartedApp>& app);

// Sends a drag-enter and a drop of `paths` as file URLs to the control named `target`.
void DropFiles(MainWindow& window, const char* target, const QStringList& paths);

// The shown item, copied under uiStateLock.
CurrentItemRecord ShownItem();

// Text that compresses well, different per seed.
std::string CompressibleText(int seed, size_t bytes);

// A thread creator that never creates a thread (SetWorkerThreadCreator).
int FailThreadCreation(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// A batch summary as it reads with the forecast line of the rows the batch starts with (taken
// with QueueForecastLine before Compress) after its "Failed: n" line; unchanged when empty.
std::string WithForecast(const std::string& summary, const std::string& forecastLine);

// The queue's rows, copied under queueLock, and each as "name:status".
std::vector<QueueEntry> QueueRows();
QStringList QueueRowStatuses();
// The queue table: its number of rows, and the text of one cell.
int QueueTableRows(MainWindow& window);
QString QueueTableCell(MainWindow& window, int row, int column, int role = Qt::DisplayRole);

// The text of the label named `name`.
QString LabelText(MainWindow& window, const char* name);

// Waits (running the event loop) until no worker runs; false after 60 s.
bool WaitUntilIdle();
// The check of a folder at Compress runs on the worker thread: waits until its end has been
// taken, delivering no event posted after it (such as the compression's own end); false after
// 60 s.
bool TakeCompressCheck();

// The pass after an event, now, and whether the button named `name` can be pressed.
bool ButtonEnabled(MainWindow& window, const char* name);

// The history rows of one path, newest first.
std::vector<HistoryRecord> HistoryRowsOf(const std::string& path);

// A file's bytes, or the files of a folder tree (relative path, bytes), for comparisons.
std::string TreeContent(const std::string& path);

// Runs as "nobody" (real and effective ids, so that access() sees it too) until destroyed; root
// keeps its saved id and switches back. Does nothing when not root.
class ScopedOrdinaryUser {
 public:
  ScopedOrdinaryUser();
  ~ScopedOrdinaryUser();
  ScopedOrdinaryUser(const ScopedOrdinaryUser&) = delete;
  ScopedOrdinaryUser& operator=(const ScopedOrdinaryUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool switched_ = false;
  bool ok_ = true;
  std::vector<gid_t> groups_;
};

}  // namespace vorlane::test
