/*
 * Checks the main window through its named controls: geometry with the sidebar shown and hidden,
 * the File menu, texts and styles, which controls are enabled, and where drops lead. A new program
 * with cleared preferences is started before each test and ended after it, so the tests do not
 * lean on one another. Busy states are set by hand with SetBusy instead of by real work; controls
 * follow them at the next pass, which a test runs with RunPass or brings about by posting an
 * event. Messages to the user collect in app_->alerts, where the drop tests read them.
 */
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <thread>

#include "app/common/drops.h"
#include "app/state/preferences.h"
#include "app_test_support.h"
#include "history/history_store.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// SidebarButton lives in the title-bar row above the content area: its rectangle with x in
// content coordinates and y in the window (the row is lower than the button's 4-point gap
// needs, so it sits at the row's top).
QRect SidebarButtonRect(MainWindow& w) {
  // geometry() counts from the button's parent, the title-bar row. If the content area starts 10
  // pixels into the window, a button at x 910 gives 900; y is left alone.
  return Control(w, "SidebarButton")->geometry().translated(-w.Content()->x(), 0);
}

}  // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// data row of droppedText.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    // Must come before StartApp, because the program takes its sidebar state from the stored
    // preferences when it starts.
    ClearStoredPreferences();
    app_ = StartApp();
    // A failure here keeps the test function from running, so the tests use the window without
    // checking it again.
    QVERIFY(app_->window);
  }
  void cleanup() {
    // A failed check returns from its test at once and can leave the busy state set; it is cleared
    // here while the program still exists.
    SetBusy(false);
    app_.reset();
  }

  void layoutWithSidebarShown() {
    MainWindow& w = *app_->window;
    QCOMPARE(w.ContentSize(), QSize(980, 680));
    QCOMPARE(w.MinimumContentSize(), QSize(760, 620));
    // The cards are 150 wide with gaps of 14, hence the step of 164: the fourth starts at 320 + 3
    // * 164 = 812. Each value sits 12 inside its card, which leaves 150 - 24 = 126.
    for (int k = 0; k < 4; ++k) {
      const QString n = QString::number(k + 1);
      QCOMPARE(w.ContentGeometry(Control(w, qPrintable("StatisticCard" + n))),
               QRect(320 + k * 164, 16, 150, 136));
      QCOMPARE(w.ContentGeometry(Control(w, qPrintable("StatisticValue" + n))),
               QRect(332 + k * 164, 44, 126, 42));
    }
    // The area ends at 320 + 644 = 964, 16 short of the content width of 980. The queue table lies
    // 16 inside it on both sides: x 336 and width 612.
    QCOMPARE(w.ContentGeometry(Control(w, "DetailArea")), QRect(320, 184, 644, 420));
    QCOMPARE(w.ContentGeometry(Control(w, "ItemNameLabel")), QRect(496, 214, 452, 54));
    QCOMPARE(w.ContentGeometry(Control(w, "DetailValue5")), QRect(501, 466, 447, 20));
    QCOMPARE(w.ContentGeometry(Control(w, "QueueTable")), QRect(336, 202, 612, 310));
    QCOMPARE(w.ContentGeometry(Control(w, "StatusLine")), QRect(336, 556, 612, 18));
    QCOMPARE(w.ContentGeometry(Control(w, "ProgressBar")), QRect(336, 576, 612, 16));
    QCOMPARE(w.ContentGeometry(Control(w, "AnalyticsButton")), QRect(320, 616, 100, 46));
    QCOMPARE(w.ContentGeometry(Control(w, "ModeButton")), QRect(430, 616, 90, 46));
    QCOMPARE(w.ContentGeometry(Control(w, "DonateButton")), QRect(846, 528, 100, 24));
    QCOMPARE(w.ContentGeometry(Control(w, "CompressButton")), QRect(566, 618, 128, 40));
    QCOMPARE(w.ContentGeometry(Control(w, "RevertButton")), QRect(712, 618, 120, 40));
    // The same rectangle as Revert on purpose, since the two take turns;
    // batchShowsCancelInPlaceOfRevert checks which one is visible.
    QCOMPARE(w.ContentGeometry(Control(w, "CancelButton")), QRect(712, 618, 120, 40));
    QCOMPARE(w.ContentGeometry(Control(w, "ClearButton")), QRect(844, 618, 120, 40));
    // The sidebar never moves.
    QCOMPARE(w.ContentGeometry(Control(w, "ExclusionField")), QRect(30, 188, 194, 24));
    QCOMPARE(w.ContentGeometry(Control(w, "DropZone")), QRect(30, 474, 262, 176));
    QCOMPARE(w.ContentGeometry(Control(w, "DropHintLabel")), QRect(42, 554, 238, 68));
    QVERIFY(Control(w, "DropZone")->isVisible());
    QVERIFY(!Control(w, "QueueTable")->isVisible());
    // Until the first toggle the sidebar button keeps the place it was created at.
    QCOMPARE(SidebarButtonRect(w), QRect(900, 0, 70, 22));
    QVERIFY(Control(w, "SidebarButton")->isVisible());
    QVERIFY(!Control(w, "CancelButton")->isVisible());
  }

  void sidebarToggleShrinksAndRestores() {
    MainWindow& w = *app_->window;
    // Hiding takes 304 off both the width (980 to 676) and the minimum width (760 to 456). The
    // controls right of the sidebar move left by the same 304 and keep their size: Compress goes
    // from 566 to 262, Clear from 844 to 540.
    w.HideSidebarAction()->trigger();
    QVERIFY(App().sidebarHidden);
    QVERIFY(w.HideSidebarAction()->isChecked());
    QCOMPARE(w.ContentSize(), QSize(676, 680));
    QCOMPARE(w.MinimumContentSize(), QSize(456, 620));
    QCOMPARE(w.ContentGeometry(Control(w, "StatisticCard1")), QRect(16, 16, 150, 136));
    QCOMPARE(w.ContentGeometry(Control(w, "StatisticCard4")), QRect(508, 16, 150, 136));
    QCOMPARE(w.ContentGeometry(Control(w, "DetailArea")), QRect(16, 184, 644, 420));
    QCOMPARE(w.ContentGeometry(Control(w, "CompressButton")), QRect(262, 618, 128, 40));
    QCOMPARE(w.ContentGeometry(Control(w, "ClearButton")), QRect(540, 618, 120, 40));
    QVERIFY(!Control(w, "DropZone")->isVisible());
    QVERIFY(!Control(w, "SidebarPanel")->isVisible());
    // After a toggle the button starts 90 left of the content's right edge: 676 - 90 = 586 here
    // and 980 - 90 = 890 below. Showing the sidebar again therefore does not bring back the 900 it
    // had at creation.
    QCOMPARE(SidebarButtonRect(w), QRect(586, 0, 70, 21));
    // With the sidebar goes its drop zone, so the hint has to name the detail area as the place to
    // drop.
    QCOMPARE(Control<QLabel>(w, "ItemPathLabel")->text(),
             QString("Drop a file, folder, or .app bundle onto this detail area (or show the sidebar)"));
    // QSettings objects for the same organization and application share their values within a
    // process, so this fresh one sees what the program has just stored.
    QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeySidebarHidden).toInt(), 1);

    // The way back goes through the button, so both the menu action and the button are covered.
    Control<QPushButton>(w, "SidebarButton")->click();
    QVERIFY(!App().sidebarHidden);
    QCOMPARE(w.ContentSize(), QSize(980, 680));
    QCOMPARE(w.MinimumContentSize(), QSize(760, 620));
    QCOMPARE(w.ContentGeometry(Control(w, "CompressButton")), QRect(566, 618, 128, 40));
    QCOMPARE(SidebarButtonRect(w), QRect(890, 0, 70, 21));
    QVERIFY(Control(w, "DropZone")->isVisible());
    QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeySidebarHidden).toInt(), 0);
  }

  void startsNarrowWhenSidebarWasHidden() {
    // init has already started a program with the sidebar shown. It has to end before the
    // preference is written, and the second start then reads the stored 1.
    app_.reset();
    QSettings("Vorlane", "Vorlane").setValue(kKeySidebarHidden, 1);
    app_ = StartApp();
    MainWindow& w = *app_->window;
    QCOMPARE(w.ContentSize(), QSize(676, 680));
    QCOMPARE(w.MinimumContentSize(), QSize(456, 620));
    QVERIFY(w.HideSidebarAction()->isChecked());
    QCOMPARE(w.ContentGeometry(Control(w, "CompressButton")).x(), 262);
    QVERIFY(Control(w, "SidebarButton")->isVisible());
    // Started narrow, the button is at its after-toggle place at once, unlike the start with the
    // sidebar shown.
    QCOMPARE(SidebarButtonRect(w), QRect(586, 0, 70, 21));
  }

  void sidebarIgnoredWhileBusy() {
    MainWindow& w = *app_->window;
    SetBusy(true);
    w.HideSidebarAction()->trigger();
    QVERIFY(!App().sidebarHidden);
    // Triggering a checkable action flips its mark before the handler runs, so refusing the toggle
    // also means putting the mark back.
    QVERIFY(!w.HideSidebarAction()->isChecked());
    QCOMPARE(w.ContentSize(), QSize(980, 680));
  }

  void fileMenuOrderSeparatorsAndCheckMarks() {
    MainWindow& w = *app_->window;
    QMenu* file = nullptr;
    for (QAction* a : w.menuBar()->actions()) {
      if (a->text() == "File") file = a->menu();
    }
    // The loop leaves `file` null when no menu has that title; stop here before it is used.
    QVERIFY(file);
    QStringList items;
    for (QAction* a : file->actions()) items << (a->isSeparator() ? "-" : a->text());
    // The settings for shared data and the level sit beside the other check mark of their kind.
    QCOMPARE(items, QStringList({"File History / Rollback...", "-", "Analytics...", "-",
                                 "Display Alert on Large Files",
                                 "Also Compress Files Shared with Snapshots or Copies",
                                 "Compression Level", "-", "Hide Sidebar", "-", "Reset Vorlane",
                                 "-", "Buy me a Coffee"}));
    // With the preferences cleared these are the defaults: only the large-file alert is on.
    QVERIFY(w.IncludeSharedAction()->isCheckable() && !w.IncludeSharedAction()->isChecked());
    QVERIFY(w.LargeFileAction()->isCheckable() && w.LargeFileAction()->isChecked());
    QVERIFY(w.HideSidebarAction()->isCheckable() && !w.HideSidebarAction()->isChecked());

    // One trigger has to change three things together: the program's state, the mark in the menu
    // and the stored value.
    w.LargeFileAction()->trigger();
    QVERIFY(!App().largeFileAlertEnabled);
    QVERIFY(!w.LargeFileAction()->isChecked());
    QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeyLargeFileAlertEnabled).toInt(), 0);
  }

  void controlTextsAndStyles() {
    MainWindow& w = *app_->window;
    QCOMPARE(w.windowTitle(), QString("Vorlane v1.03"));
    QCOMPARE(Control<QPushButton>(w, "CompressButton")->text(), QString("Compress"));
    QVERIFY(Control(w, "CompressButton")->styleSheet().contains("border-radius: 8px"));
    QVERIFY(Control(w, "CompressButton")->styleSheet().contains("color: white"));
    QVERIFY(Control(w, "RevertButton")->styleSheet().contains("#ff0000"));
    QCOMPARE(Control<QLabel>(w, "DropArrow")->text(), QString(QChar(0x2B07)));
    // pixelSize() is -1 for a font sized in points, so these comparisons also require that the
    // size was set in pixels.
    QCOMPARE(Control<QLabel>(w, "DropArrow")->font().pixelSize(), 40);
    QCOMPARE(Control<QLabel>(w, "StatisticValue1")->font().pixelSize(), 21);
    QVERIFY(Control<QLabel>(w, "StatisticValue1")->font().bold());
    QCOMPARE(Control(w, "StatisticCard4")->toolTip(),
             QString("Overall percentage of disk space saved: ((Original - Compressed) / "
                     "Original) \u00d7 100"));
    // From here to the status line: the texts of a program in which nothing has been loaded or run
    // yet.
    QCOMPARE(Control<QLabel>(w, "ItemNameLabel")->text(), QString("No file selected"));
    QCOMPARE(Control<QLabel>(w, "DetailValue1")->text(), QString(QChar(0x2014)));
    QCOMPARE(Control<QLabel>(w, "DetailValue5")->text(), QString("Idle"));
    QCOMPARE(Control<QLabel>(w, "StatusLine")->text(), QString("Ready"));
    auto* table = Control<QTableView>(w, "QueueTable");
    QCOMPARE(table->model()->columnCount(), 5);
    QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QString("Orig Size"));
    QCOMPARE(table->columnWidth(0), 254);
    QCOMPARE(Control<QLineEdit>(w, "ExclusionField")->maxLength(), 14);
  }

  void closedHistoryStoreShowsZeros() {
    // The store is closed before the refresh, so the statistics have nothing to read. They must
    // fall back to zeros, and the empty alert list at the end shows that the user is not bothered
    // with a message.
    CloseHistoryStore();
    MainWindow& w = *app_->window;
    w.RefreshSidebarStatistics();
    QCOMPARE(Control<QLabel>(w, "StatisticValue1")->text(), QString("0"));
    QCOMPARE(Control<QLabel>(w, "StatisticCaption1")->text(), QString("0 Active Items"));
    QCOMPARE(Control<QLabel>(w, "StatisticValue2")->text(), QString("Zero KB"));
    QCOMPARE(Control<QLabel>(w, "StatisticValue3")->text(), QString("Zero KB"));
    QCOMPARE(Control<QLabel>(w, "StatisticValue4")->text(), QString("0.0%"));
    QVERIFY(app_->alerts.shown.empty());
  }

  // Every pass applies the rules; an event handled by the loop is followed by one.
  void passFollowsEachEvent() {
    MainWindow& w = *app_->window;
    QVERIFY(Control(w, "BackupCheckbox")->isEnabled());
    // This changes the state only; the controls follow when a pass runs, which the event below
    // brings about.
    SetBusy(true);
    // Workers post from their own thread.
    std::thread([] { PostWorkerEvent(kQueueRowChanged, 0); }).join();
    QTRY_VERIFY(!Control(w, "BackupCheckbox")->isEnabled());
    // No waiting is needed for these, since the pass that disabled the checkbox has applied the
    // rules to them as well.
    for (const char* name : {"SelectBackupFolderButton", "RevealButton", "HistoryButton",
                             "ExclusionListView", "AnalyticsButton", "ModeButton",
                             "ExclusionField", "AddExclusionButton", "RemoveExclusionButton",
                             "CompressButton", "ClearButton", "RevertButton"}) {
      QVERIFY2(!Control(w, name)->isEnabled(), name);
    }
    SetBusy(false);
    // The event queue takes ownership of the event, which is why it is allocated with new and not
    // deleted here.
    QCoreApplication::postEvent(&w, new WorkerEvent(kSingleCompressDone, -1));
    QTRY_VERIFY(Control(w, "BackupCheckbox")->isEnabled());
    QVERIFY(Control(w, "ExclusionField")->isEnabled());
    QVERIFY(!Control(w, "CompressButton")->isEnabled());  // nothing loaded
  }

  void batchShowsCancelInPlaceOfRevert() {
    MainWindow& w = *app_->window;
    // Cancel belongs to a running batch, so the test sets both queue mode and the batch kind of
    // worker before the pass.
    App().queueMode = true;
    SetBusy(true, kWorkerBatch);
    w.RunPass();
    QVERIFY(Control(w, "CancelButton")->isVisible());
    QVERIFY(Control(w, "CancelButton")->isEnabled());
    QVERIFY(!Control(w, "RevertButton")->isVisible());
    {
      // The flag is shared with the worker side and is written under its lock; the inner scope
      // releases the lock before the pass runs.
      std::lock_guard<std::recursive_mutex> lock(App().workerStateLock);
      App().cancelRequested = true;
    }
    w.RunPass();
    QVERIFY(Control(w, "CancelButton")->isVisible());
    // Once a cancel has been requested the button keeps its place but cannot be pressed again.
    // Revert returns only when the busy state ends.
    QVERIFY(!Control(w, "CancelButton")->isEnabled());
    SetBusy(false);
    w.RunPass();
    QVERIFY(!Control(w, "CancelButton")->isVisible());
    QVERIFY(Control(w, "RevertButton")->isVisible());
  }

  void dropsBecomePathText() {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/srv/folder"),
                   QUrl("https://example.org/x")});
    // The web address names no local file and is left out. The two paths are joined by one line
    // break with none at the end, and the space in "a b.txt" stays a plain space.
    QCOMPARE(DroppedPathText(&files), QString("/tmp/a b.txt\n/srv/folder"));
    QMimeData text;
    text.setText("/one\n/two");
    QCOMPARE(DroppedPathText(&text), QString("/one\n/two"));
    QCOMPARE(DroppedPathText(nullptr), QString());

    // Paths on the command line are a drop too; relative ones count from the current folder.
    QCOMPARE(CommandLinePathText({"/srv/a", "", "b/c"}),
             QString("/srv/a\n") + QDir::currentPath() + "/b/c");
  }

  // A drop that names an item reaches the inspection (single mode) or the queue (queue mode),
  // which report the missing item; a drop that names none does nothing, and nothing happens
  // while busy.
  void droppedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("queueMode");
    QTest::addColumn<QString>("message");  // empty: nothing happens
    const QString missing = "This item does not exist or cannot be accessed:\n/vorlane-missing/item\n";
    QTest::newRow("absolute path") << "/vorlane-missing/item" << false << missing;
    // Blank lines are passed over, and the spaces and the final slash around the path are removed,
    // so the message equals that of the plain path.
    QTest::newRow("empty lines first") << "\n  \n /vorlane-missing/item/ \n" << false << missing;
    QTest::newRow("only empty lines") << "\n\n   \n" << false << QString();
    QTest::newRow("relative path") << "docs/item" << false << QString();
    // Single mode goes by the first line that is not empty. That is the relative "item", so the
    // absolute path after it is not tried.
    QTest::newRow("first item relative, second absolute")
        << "item\n/vorlane-missing/item" << false << QString();
    // The relative and empty lines are not counted as skipped: only "/vorlane-missing/a" is, which
    // gives "1 skipped" and the name "a".
    QTest::newRow("queue: some absolute")
        << "rel\n\n/vorlane-missing/a\n" << true
        << "No new compressible items were queued (1 skipped):\n\n\u2022 a (inaccessible)\n";
    QTest::newRow("queue: no absolute path") << "rel\n\n./b\n" << true << QString();
  }

  void droppedText() {
    QFETCH(QString, text);
    QFETCH(bool, queueMode);
    QFETCH(QString, message);
    MainWindow& w = *app_->window;
    // The mode has to be set before the drop, as it decides whether the text goes to the
    // inspection or to the queue.
    w.SetQueueMode(queueMode);
    w.HandleDroppedPaths(text);
    // Checking the count first also makes sure that shown[0] exists before it is read.
    QCOMPARE(app_->alerts.shown.size(), size_t(message.isEmpty() ? 0 : 1));
    if (!message.isEmpty()) QCOMPARE(QString::fromStdString(app_->alerts.shown[0].text), message);
    // The same drop again while busy: the count must stay what it was, 0 or 1, for both modes.
    SetBusy(true);
    w.HandleDroppedPaths(text);
    QCOMPARE(app_->alerts.shown.size(), size_t(message.isEmpty() ? 0 : 1));
    SetBusy(false);
  }

  void dropOnEachTargetReachesTheInspection() {
    MainWindow& w = *app_->window;
    for (const char* name : {"DropZone", "DetailArea", "QueueTable"}) {
      QWidget* target = Control(w, name);
      // The drop has to go to the table's viewport. The table is hidden in single mode, but
      // sendEvent delivers to hidden widgets too.
      if (auto* table = qobject_cast<QTableView*>(target)) target = table->viewport();
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(QString("/vorlane-missing/%1").arg(name))});
      const QPoint at(20, 20);
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      // Checked on its own, because a drop sent by hand arrives even after a refused enter,
      // whereas a real drag would never get that far.
      QVERIFY2(enter.isAccepted(), name);
      QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
    }
    // Each path ends in its target's name, so the list shows that every drop arrived once and in
    // the order sent.
    QStringList received;
    for (const auto& shown : app_->alerts.shown) received << QString::fromStdString(shown.text);
    const QString missing = "This item does not exist or cannot be accessed:\n/vorlane-missing/";
    QCOMPARE(received, QStringList({missing + "DropZone\n", missing + "DetailArea\n",
                                    missing + "QueueTable\n"}));
  }

  void screenshotsOfBothSidebarStates() {
    MainWindow& w = *app_->window;
    // grab() renders the window into a pixmap, and save() returns false when the file cannot be
    // written. The names are fixed, so each run overwrites the pictures of the one before.
    QVERIFY(w.grab().save("/tmp/vorlane_main_sidebar_shown.png"));
    w.ToggleSidebar();
    QVERIFY(w.grab().save("/tmp/vorlane_main_sidebar_hidden.png"));
  }

 private:
  // Owns the program of the current test; `window` and `alerts` are used through it, so nothing
  // taken from it may be kept past a reset.
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(MainWindowTest);
#include "main_window_test.moc"
