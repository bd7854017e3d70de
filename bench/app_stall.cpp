// How long the desktop program's event loop stalls while it works on one item (not a test).
//
//   app_stall compress ITEM         drop ITEM, then press Compress (backup on); measured from the
//                                   press until the result is shown
//   app_stall inspect ITEM          drop ITEM on the window; measured until it is shown
//   app_stall inspect-main ITEM     the inspection's file-system work (size, compressed state,
//                                   backup look-up) done in one event on the main thread, as the
//                                   program did before a folder was measured on the worker thread
//   app_stall idle SECONDS          the timer alone in an idle window, as a reference for what the
//                                   machine's load does to any event loop (run it beside another)
//   app_stall queue ITEM            queue mode: drop ITEM (one item, e.g. a large folder); measured
//                                   until its row is in the table
//   app_stall queue-entries DIR     queue mode: drop every entry of DIR as an item of its own
//   app_stall queue-main ITEM, queue-entries-main DIR
//                                   the same drops' file-system work done in one event on the main
//                                   thread (how a drop of a few files is measured)
//   app_stall batch DIR             queue mode: drop every entry of DIR, then press Compress (backup
//                                   on); measured from the press until the summary is shown
//
// A 10 ms timer runs throughout; each line reports the wall time and the gaps between its ticks
// (a gap is how long the loop could not turn, plus the 10 ms period): count, 99th percentile and
// maximum. Run with HOME and XDG_* pointing at a scratch folder (bench/app_stall.sh does).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/single_item/item_checks.h"
#include "app/common/drops.h"
#include "app/main/main_window.h"
#include "app/queue/queue_drop.h"
#include "app/queue/queue_mode.h"
#include "app/startup.h"
#include "engine/backup.h"

using namespace vorlane;

namespace {

struct Ticks {
  QElapsedTimer clock;
  std::vector<double> gaps;  // ms
  std::vector<double> ends;  // when each gap ended, ms from the start
  qint64 last = 0;
  void Tick() {
    const qint64 now = clock.nsecsElapsed();
    if (last != 0) {
      gaps.push_back((now - last) / 1e6);
      ends.push_back(now / 1e6 - 20);
    }
    last = now;
  }
};

void Report(const char* mode, const std::string& item, double wallMs, const Ticks& ticks) {
  std::vector<double> gaps = ticks.gaps;
  std::sort(gaps.begin(), gaps.end());
  const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
  const double max = gaps.empty() ? 0 : gaps.back();
  std::printf("%s\t%s\twall %.0f ms\tticks %zu\tp99 gap %.1f ms\tmax gap %.1f ms", mode,
              item.c_str(), wallMs, gaps.size(), p99, max);
  // Where the long gaps were, to tell a stall of the program from the machine's load.
  std::printf("\tgaps over 50 ms ended at:");
  for (size_t i = 0; i < ticks.gaps.size(); ++i) {
    if (ticks.gaps[i] > 50) std::printf(" %.0f (%.0f)", ticks.ends[i], ticks.gaps[i]);
  }
  std::printf("\n");
}

// Runs the loop with the 10 ms timer until `done` holds; returns the wall time in ms.
template <typename Start, typename Done>
double Measure(Ticks& ticks, Start start, Done done) {
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  QEventLoop loop;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ticks.Tick();
    if (done()) loop.quit();
  });
  ticks.clock.start();
  ticker.start();
  QTimer::singleShot(20, start);
  loop.exec();
  return ticks.clock.nsecsElapsed() / 1e6 - 20;
}

// What a drop of `mode`'s target holds: the item itself, or every entry of the folder in name
// order, one path per line.
QString DropText(const std::string& mode, const std::string& item) {
  if (mode.find("entries") == std::string::npos && mode != "batch") return QString::fromStdString(item);
  QStringList paths;
  const QDir dir(QString::fromStdString(item));
  for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
    paths << dir.filePath(name);
  }
  return paths.join('\n');
}

size_t QueueSize() {
  std::lock_guard<std::recursive_mutex> lock(App().queueLock);
  return App().queue.size();
}

bool Shown(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
  return App().currentItem.loaded && App().currentItem.path == path && !IsWorkerBusy(App());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: app_stall compress|inspect|inspect-main|queue|queue-main ITEM | "
                 "queue-entries|queue-entries-main|batch DIR | idle SECONDS\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  const std::string mode = argv[1];
  const std::string item = argv[2];

  ScriptedAlerts alerts;
  std::unique_ptr<MainWindow> window = StartUp(App(), alerts);
  if (!window) return 1;
  window->show();
  App().largeFileAlertEnabled = false;
  if (const char* backups = std::getenv("VORLANE_BENCH_BACKUPS")) App().backupFolder = backups;
  // Without a backup, the press of Compress leads to the compression alone (bench/one_pass.sh).
  if (std::getenv("VORLANE_BENCH_NO_BACKUP")) App().backupEnabled = false;
  Ticks ticks;

  if (mode == "idle") {
    QElapsedTimer idle;
    idle.start();
    const double limitMs = std::atof(item.c_str()) * 1000;
    const double wall = Measure(ticks, [] {}, [&] { return idle.elapsed() > limitMs; });
    Report("idle window", item + " s", wall, ticks);
  } else if (mode == "inspect-main") {
    bool finished = false;
    const double wall = Measure(
        ticks,
        [&] {
          InspectionJob job;
          job.item = LookUpItem(item, {});
          job.backupFolder = App().backupFolder;
          InspectDroppedItem(job);
          finished = true;
        },
        [&] { return finished; });
    Report("inspect on the main thread", item, wall, ticks);
  } else if (mode == "inspect") {
    const double wall = Measure(
        ticks, [&] { window->HandleDroppedPaths(QString::fromStdString(item)); },
        [&] { return Shown(item); });
    Report("inspect (drop)", item, wall, ticks);
  } else if (mode == "compress") {
    window->HandleDroppedPaths(QString::fromStdString(item));
    while (!Shown(item)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window->RunPass();
    auto* compress = window->findChild<QPushButton*>("CompressButton");
    if (!compress->isEnabled()) {
      std::fprintf(stderr, "app_stall: the item cannot be compressed\n");
      return 1;
    }
    const size_t before = alerts.shown.size();
    const double wall =
        Measure(ticks, [&] { compress->click(); }, [&] { return alerts.shown.size() > before; });
    Report("compress", item, wall, ticks);
    std::printf("\tresult: %s %s", alerts.shown.back().title.c_str(), alerts.shown.back().text.c_str());
  } else if (mode.rfind("queue", 0) == 0) {
    window->SetQueueMode(true);
    const QString dropped = DropText(mode, item);
    const size_t items = static_cast<size_t>(dropped.count('\n') + 1);
    const bool onMainThread = mode.size() > 5 && mode.substr(mode.size() - 5) == "-main";
    const double wall = Measure(
        ticks,
        [&] {
          if (!onMainThread) {
            window->HandleDroppedPaths(dropped);
            return;
          }
          QueueDropJob job;
          job.paths = AbsoluteDroppedPaths(dropped.toStdString());
          job.exclusions = ExclusionsSnapshot(App());
          MeasureQueueDrop(job);
          AddToQueue(App(), job.items);
          window->Queue()->RefreshQueueTable();
        },
        [&] { return QueueSize() == items && !IsWorkerBusy(App()); });
    Report(onMainThread ? "queue drop on the main thread" : "queue drop", item, wall, ticks);
    std::printf("\trows: %zu\n", QueueSize());
  } else if (mode == "batch") {
    window->SetQueueMode(true);
    const QString dropped = DropText(mode, item);
    const size_t items = static_cast<size_t>(dropped.count('\n') + 1);
    window->HandleDroppedPaths(dropped);
    while (QueueSize() != items || IsWorkerBusy(App())) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    window->RunPass();
    auto* compress = window->findChild<QPushButton*>("CompressButton");
    const size_t before = alerts.shown.size();
    const double wall =
        Measure(ticks, [&] { compress->click(); }, [&] { return alerts.shown.size() > before; });
    Report("batch", item, wall, ticks);
    std::printf("\tresult: %s", alerts.shown.back().text.c_str());
  } else {
    std::fprintf(stderr, "app_stall: unknown mode %s\n", mode.c_str());
    return 2;
  }
  window->ShutdownCleanup();
  window.reset();
  App().userDefaults.reset();
  return 0;
}
