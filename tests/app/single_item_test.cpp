// Single mode with real items on the disk: the ways in, the refusals of inspection and of
// Compress and Revert, the large-file warning, reverting from a backup found in either place,
// and the icon cache.
#include <QFileOpenEvent>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/single_item/icon_cache.h"
#include "app/single_item/single_item_mode.h"
#include "app/open_documents.h"
#include "app/startup.h"
#include "app/workers/worker_threads.h"
#include "app_test_support.h"
#include "engine/backup.h"
#include "engine/format.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "item_test_support.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

QString Expand(const QString& text, const std::string& dir) {
  return QString(text).replace("%1", QString::fromStdString(dir));
}

}  // namespace

class InspectorTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    ClearStoredPreferences();
    app_ = StartApp();
    QVERIFY(app_->window);
    dir_ = std::make_unique<TempDir>();
    QVERIFY(!dir_->path().empty());
    // An ordinary user must reach the items (the test home is private).
    chmod(dir_->path().c_str(), 0755);
    App().backupFolder = *dir_ / "backups/";
    QVERIFY(WriteFile(*dir_ / "notes.txt", std::string(5000, 'n')));
  }
  void cleanup() {
    SetWorkerThreadCreator(nullptr);
    QVERIFY(WaitUntilIdle());
    app_.reset();
    dir_.reset();
  }

  void waysIn_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("drop on the drop zone") << "DropZone";
    QTest::newRow("drop on the detail area") << "DetailArea";
    QTest::newRow("command line, relative path") << "command line";
    QTest::newRow("opened by the system (macOS Finder, Dock)") << "open event";
  }
  void waysIn() {
    QFETCH(QString, way);
    MainWindow& w = *app_->window;
    const std::string path = *dir_ / "notes.txt";
    if (way == "command line") {
      const QString cwd = QDir::currentPath();
      QDir::setCurrent(QString::fromStdString(dir_->path()));
      OpenCommandLinePaths(&w, {"notes.txt"});
      QDir::setCurrent(cwd);
      QVERIFY(!ShownItem().loaded);  // handled once the event loop runs
    } else if (way == "open event") {
      RouteOpenDocuments(&w);
      QFileOpenEvent event(QString::fromStdString(path));
      QCoreApplication::sendEvent(qApp, &event);
    } else {
      DropFiles(w, qPrintable(way), {QString::fromStdString(path), "/elsewhere/ignored"});
    }
    QTRY_VERIFY(ShownItem().loaded);
    const CurrentItemRecord item = ShownItem();
    QCOMPARE(item.path, path);
    QCOMPARE(item.status, std::string("Ready"));
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"9"}));
    QCOMPARE(LabelText(w, "ItemNameLabel"), QString("notes.txt"));
    QCOMPARE(LabelText(w, "ItemPathLabel"), QString::fromStdString(path));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                .match(LabelText(w, "DetailValue1")).hasMatch());
    QCOMPARE(LabelText(w, "DetailValue2"), QString::fromStdString(FormatByteCount(item.originalSize)));
    QCOMPARE(LabelText(w, "DetailValue3"), QString(QChar(0x2014)));
    QCOMPARE(LabelText(w, "DetailValue5"), QString("Ready"));
    QCOMPARE(LabelText(w, "StatusLine"), QString("Item status: Ready"));
    QVERIFY(!Control<QLabel>(w, "ItemIcon")->pixmap().isNull());
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    QVERIFY(!ButtonEnabled(w, "RevertButton"));

    Control<QPushButton>(w, "ClearButton")->click();
    QVERIFY(!ShownItem().loaded);
    QCOMPARE(LabelText(w, "ItemNameLabel"), QString("No file selected"));
    QCOMPARE(LabelText(w, "DetailValue5"), QString("Idle"));
    QVERIFY(Control<QLabel>(w, "ItemIcon")->pixmap().isNull());
  }

  // Every refusal ends with a stop alert and leaves the program idle. `press` names the button
  // pressed after the drop; `status` is the shown item's afterwards ("" when none is shown).
  void refusals_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("beep");
    QTest::addColumn<QString>("status");
    QTest::newRow("missing path")
        << "missing" << "" << "This item does not exist or cannot be accessed:\n%1/missing\n"
        << true << "";
    QTest::newRow("unsupported bundle")
        << "Thing.bundle" << "" << "Only regular files, folders, And .apps are supported.\n"
        << true << "";
    QTest::newRow("excluded type")
        << "photo.png" << ""
        << "Files of type '.png' are excluded.\n\rYou can remove file type from the 'Exclusions' "
           "panel in the sidebar.\n"
        << true << "";
    QTest::newRow("folder named like an excluded type")
        << "photos.png" << "CompressButton"
        << "This file type is currently excluded from compression.\n" << true << "Ready";
    QTest::newRow("unreadable size")
        << "locked" << "" << "Unable to read size metadata For:\n%1/locked\n" << true << "";
    QTest::newRow("backup folder empty")
        << "notes.txt, backup folder empty" << "CompressButton"
        << "Please choose a backup directory or disable backup before compressing.\n" << false
        << "Ready";
    QTest::newRow("backup folder not creatable")
        << "notes.txt, backup folder under a file" << "CompressButton"
        << "Unable to create backup directory:\n%1/notes.txt/backups/\n" << true << "Ready";
    QTest::newRow("compression thread not created")
        << "notes.txt, no thread" << "CompressButton"
        << "Unable to start compression worker thread for 'notes.txt'.\n" << true << "Failed";
    QTest::newRow("revert thread not created")
        << "notes.txt, backed up, no thread" << "RevertButton"
        << "Unable to start revert worker thread for 'notes.txt'.\n" << true << "Revert Failed";
    QTest::newRow("revert without any backup")
        << "notes.txt" << "Revert"
        << "Revert is only allowed when a backup copy exists in the backup directory "
           "(%1/backups/).\n"
        << true << "Ready";
  }
  void refusals() {
    QFETCH(QString, fixture);
    QFETCH(QString, press);
    QFETCH(QString, text);
    QFETCH(bool, beep);
    QFETCH(QString, status);
    MainWindow& w = *app_->window;
    const std::string name = fixture.section(',', 0, 0).toStdString();
    const std::string path = *dir_ / name;
    if (fixture == "Thing.bundle" || fixture == "photos.png" || fixture == "locked") {
      QVERIFY(MakeDirs(path));
      QVERIFY(WriteFile(path + "/inside.txt", "x"));
    }
    if (fixture == "photo.png") QVERIFY(WriteFile(path, "png"));
    if (fixture.contains("backup folder empty")) App().backupFolder = "   ";
    if (fixture.contains("under a file")) App().backupFolder = path + "/backups";
    if (fixture.contains("backed up")) QVERIFY(!BackupCopyOf(path, App().backupFolder).empty());

    if (fixture == "locked") {
      // Root lists any folder, so the folder is read as an ordinary user.
      QCOMPARE(chmod(path.c_str(), 0), 0);
      ScopedOrdinaryUser user;
      QVERIFY(user.ok());
      w.HandleDroppedPaths(QString::fromStdString(path));
      QVERIFY(WaitUntilIdle());
    } else {
      w.HandleDroppedPaths(QString::fromStdString(path));
      QVERIFY(WaitUntilIdle());
    }
    if (fixture.contains("no thread")) SetWorkerThreadCreator(FailThreadCreation);
    if (!press.isEmpty()) {
      QVERIFY(app_->alerts.shown.empty());
      app_->alerts.sounds.clear();
      if (press == "Revert") {
        w.ItemInspector()->StartRevert();  // the button is off without a backup
      } else {
        QVERIFY2(ButtonEnabled(w, qPrintable(press)), qPrintable(press));
        Control<QPushButton>(w, qPrintable(press))->click();
      }
    }

    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    const auto& alert = app_->alerts.shown[0];
    QCOMPARE(alert.kind, std::string("message"));
    QCOMPARE(alert.title, std::string("Error!"));
    QCOMPARE(QString::fromStdString(alert.text), Expand(text, dir_->path()));
    QVERIFY(alert.icon == AlertIcon::Stop);
    QCOMPARE(app_->alerts.sounds, beep ? std::vector<std::string>{"beep"} : std::vector<std::string>{});
    const CurrentItemRecord item = ShownItem();
    QCOMPARE(item.loaded, !status.isEmpty());
    if (item.loaded) {
      QCOMPARE(QString::fromStdString(item.status), status);
      QCOMPARE(LabelText(w, "DetailValue5"), status);
    }
    QVERIFY(!IsWorkerBusy(App()));
    QVERIFY(!w.HasProgressTimer());
    if (status == "Failed") QVERIFY(item.backupPath.empty());
  }

  // Above 1 GiB, logical or on disk, the user is warned and the inspection goes on.
  void largeFileBoundary_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("alertEnabled");
    QTest::addColumn<bool>("warned");
    QTest::newRow("exactly 1 GiB") << qint64(1073741824) << true << false;
    QTest::newRow("one byte more") << qint64(1073741825) << true << true;
    QTest::newRow("one byte more, warning off") << qint64(1073741825) << false << false;
  }
  void largeFileBoundary() {
    QFETCH(qint64, size);
    QFETCH(bool, alertEnabled);
    QFETCH(bool, warned);
    const std::string path = *dir_ / "big.bin";
    std::filesystem::resize_file((WriteFile(path, ""), path), static_cast<uintmax_t>(size));
    App().largeFileAlertEnabled = alertEnabled;
    app_->window->HandleDroppedPaths(QString::fromStdString(path));
    QCOMPARE(ShownItem().status, std::string("Ready"));
    if (!warned) {
      QVERIFY(app_->alerts.shown.empty());
      QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"9"}));
      return;
    }
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    const auto& alert = app_->alerts.shown[0];
    QCOMPARE(alert.kind, std::string("sheet"));
    QCOMPARE(alert.title, std::string("Large File Detected!"));
    QCOMPARE(alert.text, std::string("'big.bin' is 1.07 GB\nin total size.\n\nCompressing very "
                                     "large files, folders, or .app bundles is resource "
                                     "intensive and may take some time.\n"));
    QCOMPARE(alert.buttons, std::vector<std::string>({"Ok"}));
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"beep", "9"}));
  }

  // An application in /Applications that the user may not change: shown refused; and refused
  // when Compress finds it so.
  void applicationTheUserMayNotModify() {
    if (geteuid() != 0) QSKIP("needs root to make an application in /Applications");
    const bool madeFolder = !std::filesystem::exists("/Applications");
    QVERIFY(MakeDirs("/Applications"));
    const std::string app = "/Applications/Vorlane Test " + std::to_string(getpid()) + ".app";
    const std::string name = app.substr(std::string("/Applications/").size());
    QVERIFY(MakeDirs(app + "/Contents"));
    QVERIFY(WriteFile(app + "/Contents/binary", "program"));
    MainWindow& w = *app_->window;
    {
      ScopedOrdinaryUser user;
      QVERIFY(user.ok());
      w.HandleDroppedPaths(QString::fromStdString(app));
      QVERIFY(WaitUntilIdle());
    }
    QCOMPARE(ShownItem().status, std::string("Permission Denied!"));
    QVERIFY(!ShownItem().compressible);
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
    QVERIFY(app_->alerts.shown.empty());

    w.HandleDroppedPaths(QString::fromStdString(app));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(ShownItem().status, std::string("Ready"));
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    {
      ScopedOrdinaryUser user;
      Control<QPushButton>(w, "CompressButton")->click();
    }
    std::filesystem::remove_all(app);
    if (madeFolder) std::filesystem::remove("/Applications");
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(app_->alerts.shown[0].text,
             "You do not have permission to compress '" + name + "' in /Applications/.\n");
    QCOMPARE(ShownItem().status, std::string("Permission Denied"));
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
    QVERIFY(!IsWorkerBusy(App()));
  }

  // An item compressed in an earlier run (no result shown) can be reverted from a copy recorded
  // in the history or from its own copy in the backup folder. With the history closed the item
  // is restored, but the revert counts as failed since it cannot be recorded.
  void revertFromEitherCopy_data() {
    QTest::addColumn<QString>("copy");
    QTest::newRow("recorded only in the history") << "history";
    QTest::newRow("only in the backup folder") << "backup folder";
    QTest::newRow("history store closed") << "closed store";
  }
  void revertFromEitherCopy() {
    QFETCH(QString, copy);
    MainWindow& w = *app_->window;
    const std::string path = *dir_ / "notes.txt";
    if (copy == "history") {
      const std::string recorded = BackupCopyOf(path, *dir_ / "elsewhere/");
      QVERIFY(!recorded.empty());
      RecordHistoryEntry(path, "notes.txt", "2024-03-05 14:07", 8192, 4096, "txt", recorded,
                         "Compressed", 50.0);
    } else {
      QVERIFY(!BackupCopyOf(path, App().backupFolder).empty());
    }
    if (copy == "closed store") CloseHistoryStore();
    QVERIFY(WriteFile(path, "changed since the backup"));

    w.HandleDroppedPaths(QString::fromStdString(path));
    QCOMPARE(LabelText(w, "DetailValue3"), QString(QChar(0x2014)));
    QVERIFY(ButtonEnabled(w, "RevertButton"));
    Control<QPushButton>(w, "RevertButton")->click();
    QCOMPARE(ShownItem().status, std::string("Reverting..."));
    QCOMPARE(LabelText(w, "StatusLine"), QString("Reverting notes.txt..."));
    QVERIFY(w.HasProgressTimer());
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 30000);

    QCOMPARE(ReadFile(path), std::string(5000, 'n'));
    const auto& alert = app_->alerts.shown[0];
    if (copy == "closed store") {
      QCOMPARE(alert.text, "Revert failed For:\n" + path + "\n");
      QCOMPARE(ShownItem().status, std::string("Revert Failed"));
      return;
    }
    QCOMPARE(alert.title, std::string("Success!"));
    QCOMPARE(alert.text, "Reverted to uncompressed state:\n" + path + "\n");
    QCOMPARE(ShownItem().status, std::string("Reverted"));
    const auto rows = HistoryRowsOf(path);
    QCOMPARE(rows.size(), size_t(copy == "history" ? 1 : 0));
    if (!rows.empty()) QCOMPARE(rows[0].status, std::string("Rolled Back"));
  }

  // 64 images at most; the least recently used goes first, also when it is the one shown.
  void iconCacheEvictsTheLeastRecentlyUsed() {
    MainWindow& w = *app_->window;
    const std::string path = *dir_ / "notes.txt";
    w.HandleDroppedPaths(QString::fromStdString(path));
    auto* icon = Control<QLabel>(w, "ItemIcon");
    QVERIFY(!icon->pixmap().isNull());
    QCOMPARE(App().iconCache.keys, std::list<std::string>({".txt@144"}));
    QCOMPARE(IconCacheKey("/Applications/Mail.app", "app"), std::string("app:/Applications/Mail.app@144"));
    QCOMPARE(IconCacheKey("/srv/docs", "folder"), std::string(".folder@144"));

    const auto image = std::make_shared<const QImage>(QImage(1, 1, QImage::Format_ARGB32));
    for (int k = 1; k <= 63; ++k) StoreIcon(App(), ".k" + std::to_string(k) + "@144", image);
    QCOMPARE(App().iconCache.images.size(), kIconCacheLimit);
    // A look-up makes the text icon the most recently used: the 65th key takes .k1 instead.
    QVERIFY(CachedItemIcon(App(), path, "txt", false));
    StoreIcon(App(), ".k64@144", image);
    QCOMPARE(App().iconCache.images.size(), kIconCacheLimit);
    QVERIFY(!App().iconCache.images.count(".k1@144"));
    QVERIFY(App().iconCache.images.count(".txt@144"));
    w.RefreshDetailArea();
    QVERIFY(!icon->pixmap().isNull());

    for (int k = 65; k <= 127; ++k) StoreIcon(App(), ".k" + std::to_string(k) + "@144", image);
    QVERIFY(!App().iconCache.images.count(".txt@144"));
    QCOMPARE(App().iconCache.keys.front(), std::string(".k64@144"));
    QVERIFY(ShownItem().icon.expired());
    QVERIFY(!icon->pixmap().isNull());  // until the next refresh
    w.RefreshDetailArea();
    QVERIFY(icon->pixmap().isNull());
  }

 private:
  std::unique_ptr<StartedApp> app_;
  std::unique_ptr<TempDir> dir_;
};

VORLANE_APP_TEST(InspectorTest);
#include "single_item_test.moc"
