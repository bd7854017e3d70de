// The History window on the program's real history file: its controls, the list under filters,
// sorts and the search, the rollback (refusals, the window's answer to its own RestoreDone, a
// close that waits, and a real restore on a btrfs volume), and the CSV export with its alerts.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <unistd.h>

#include "app/common/help_popover.h"
#include "app/history_window/history_table_model.h"
#include "app/history_window/history_window.h"
#include "app/state/preferences.h"
#include "app_test_support.h"
#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/item.h"
#include "history/history_store.h"
#include "history_rows.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

const std::string kLongName = "a_long_name_" + std::string(52, 'x') + ".log";  // 68 characters

// Ids 1..9 in this order. Commas, quotes and non-ASCII names; three rows of equal size (4, 5,
// 6), two of equal percentage (6, 8); types png and PNG.
std::vector<HistoryRow> FixtureRows() {
  return {
      {"report, final.txt", "txt", "Compressed", 10000, 4000, 60.0, "2025-01-05 09:00:00"},
      {"\u00dcn\u00efcode caf\u00e9.png", "png", "Compressed", 20000, 18000, 10.0,
       "2025-02-01 10:00:00"},
      {"say \"hi\".md", "md", "Failed", 5000, 5000, 0.0, "2025-01-20 11:00:00"},
      {"apple.txt", "txt", "Rolled Back", 8000, 8000, 0.0, "2025-03-01 12:00:00"},
      {"Banana.PNG", "PNG", "Compressed", 8000, 2000, 75.0, "2025-01-01 08:00:00"},
      {"cherry.png", "png", "Compressed", 8000, 4000, 50.0, "2025-04-01 08:00:00"},
      {"reporter.zip", "zip", "Failed", 3000, 3000, 0.0, "2025-02-15 08:00:00"},
      {kLongName, "log", "Compressed", 9000, 4400, 50.0, "2025-05-01 00:00:00"},
      {"notes", "folder", "Compressed", 4000, 3000, 25.0, "2025-06-01 00:00:00"},
  };
}

QList<qint64> ShownIds(const HistoryWindow& w) {
  QList<qint64> ids;
  for (int r = 0; r < w.Model().RowCount(); ++r) ids << w.Model().Row(r).id;
  return ids;
}

int SelectedRow(const HistoryWindow& w) {
  const QModelIndexList rows = w.List()->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// A choice picked with the keyboard, as a user steps through a pop-up button.
void Choose(QComboBox* choice, const QString& text) {
  const int wanted = choice->findText(text);
  QVERIFY2(wanted >= 0, qPrintable(text));
  while (choice->currentIndex() != wanted) {
    QTest::keyClick(choice, choice->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
  }
}

void ClickHeader(HistoryWindow& w, int column) {
  QHeaderView* header = w.List()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

void ClickRow(HistoryWindow& w, int row) {
  QTableView* list = w.List();
  list->scrollTo(list->model()->index(row, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(row, 1)).center());
}

int RowOfId(const HistoryWindow& w, int64_t id) { return static_cast<int>(ShownIds(w).indexOf(id)); }

template <typename T = QWidget>
T* Find(HistoryWindow& w, const char* name) {
  return w.findChild<T*>(name);
}

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    ClearStoredPreferences();
    app_ = StartApp();
    QVERIFY(app_->window);
    QVERIFY(EmptyHistory());
  }
  void cleanup() {
    window_.reset();
    SetBusy(false);
    App().workerRunning = false;
    app_.reset();
  }

  void layoutAndStart() {
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    QCOMPARE(w.size(), QSize(940, 490));
    QCOMPARE(w.windowTitle(), QString("File History / Rollback"));
    QCOMPARE(w.windowModality(), Qt::WindowModal);
    const struct {
      const char* name;
      QRect frame;
    } frames[] = {
        {"HistoryTitle", {18, 12, 904, 24}},       {"HistorySearchField", {18, 44, 300, 24}},
        {"HistoryStatusChoice", {382, 43, 150, 26}}, {"HistoryTypeChoice", {612, 43, 160, 26}},
        {"HistoryHelpButton", {886, 44, 36, 24}},  {"HistoryList", {18, 76, 904, 362}},
        {"RollbackButton", {18, 448, 190, 32}},    {"ExportCsvButton", {220, 448, 120, 32}},
        {"HistoryCloseButton", {814, 452, 108, 25}},
    };
    for (const auto& f : frames) QCOMPARE(Find(w, f.name)->geometry(), f.frame);
    QCOMPARE(Find<QLineEdit>(w, "HistorySearchField")->placeholderText(), QString("Search files..."));
    QVERIFY(Find<QPushButton>(w, "HistoryCloseButton")->isDefault());
    QVERIFY(!Find<QPushButton>(w, "RollbackButton")->isEnabled());

    QStringList statuses;
    for (int i = 0; i < Status()->count(); ++i) statuses << Status()->itemText(i);
    QCOMPARE(statuses, QStringList({"All Statuses", "Compressed", "Rolled Back", "Failed"}));
    // Alphabetical whatever the case; png and PNG are two entries.
    QStringList types;
    for (int i = 0; i < Type()->count(); ++i) types << Type()->itemText(i).toLower();
    QCOMPARE(types, QStringList({"all file types", "folder", "log", "md", "png", "png", "txt", "zip"}));

    QTableView* list = w.List();
    QCOMPARE(list->verticalHeader()->defaultSectionSize(), 28);
    QVERIFY(list->alternatingRowColors());
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const int widths[] = {290, 100, 155, 95, 95, 75, 90};
    QStringList headers;
    for (int c = 0; c < 7; ++c) {
      QCOMPARE(list->horizontalHeader()->sectionSize(c), widths[c]);
      headers << w.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QCOMPARE(headers, QStringList({"File", "Status", "Compressed At", "Orig Size", "Comp Size",
                                   "Saved %", "Type"}));
    // Row 8 (id 1) as the list shows it.
    QStringList cells;
    for (int c = 0; c < 7; ++c) cells << list->model()->index(8, c).data().toString();
    QCOMPARE(cells, QStringList({"report, final.txt", "Compressed", "2025-01-05 09:00:00",
                                 "10 KB", "4 KB", "60.0%", "txt"}));
    // Totals of the whole history: 9 entries, 6 compressed, 75,000 -> 51,400 bytes.
    QCOMPARE(Find<QLabel>(w, "HistoryStatisticsLine")->text(),
             QString::fromUtf8("9 entries (6 active)   \u2022   Original: 75 KB   \u2022   "
                               "Compressed: 51 KB   \u2022   Saved: 31.5%"));
  }

  void helpPopoverToggles() {
    HistoryWindow& w = Open();
    HelpPopover* help = w.Help();
    QCOMPARE(help->size(), QSize(290, 92));
    QCOMPARE(help->Label()->geometry(), QRect(12, 8, 276, 76));
    QVERIFY(help->Label()->text().startsWith("Search files by name, filter by status"));
    auto* button = Find<QPushButton>(w, "HistoryHelpButton");
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(help->IsShown());
    // Beside the button, on its right.
    QVERIFY(help->x() >= button->mapToGlobal(QPoint(button->width(), 0)).x());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!help->IsShown());
  }

  // Filters, clicks on column headers and a filter change after sorting, over one set of rows.
  void filtersAndSorts_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<int>>("headerClicks");
    QTest::addColumn<QString>("statusAfterSort");  // chosen after the clicks, "" for none
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("sortedHeader");      // "" when nothing is sorted

    using Ids = QList<qint64>;
    QTest::newRow("everything, newest first") << "All Statuses" << "All File Types" << QList<int>{}
        << "" << Ids{9, 8, 7, 6, 5, 4, 3, 2, 1} << "";
    QTest::newRow("status Compressed") << "Compressed" << "All File Types" << QList<int>{} << ""
        << Ids{9, 8, 6, 5, 2, 1} << "";
    QTest::newRow("status Failed") << "Failed" << "All File Types" << QList<int>{} << ""
        << Ids{7, 3} << "";
    QTest::newRow("type png also matches PNG") << "All Statuses" << "png" << QList<int>{} << ""
        << Ids{6, 5, 2} << "";
    QTest::newRow("Failed png: nothing") << "Failed" << "PNG" << QList<int>{} << "" << Ids{} << "";
    QTest::newRow("File ascending, case-insensitive")
        << "All Statuses" << "All File Types" << QList<int>{0} << ""
        << Ids{8, 4, 5, 6, 9, 1, 7, 3, 2} << QString::fromUtf8("File \u25B2");
    QTest::newRow("File twice: descending")
        << "All Statuses" << "All File Types" << QList<int>{0, 0} << ""
        << Ids{2, 3, 7, 1, 9, 6, 5, 4, 8} << QString::fromUtf8("File \u25BC");
    QTest::newRow("Orig Size: equal sizes by the higher id")
        << "All Statuses" << "All File Types" << QList<int>{3} << ""
        << Ids{7, 9, 3, 6, 5, 4, 8, 1, 2} << QString::fromUtf8("Orig Size \u25B2");
    QTest::newRow("Type: png and PNG together, by the higher id")
        << "All Statuses" << "All File Types" << QList<int>{6} << ""
        << Ids{9, 8, 3, 6, 5, 2, 4, 1, 7} << QString::fromUtf8("Type \u25B2");
    QTest::newRow("a new column sorts ascending")
        << "All Statuses" << "All File Types" << QList<int>{0, 5} << ""
        << Ids{7, 4, 3, 2, 9, 8, 6, 1, 5} << QString::fromUtf8("Saved % \u25B2");
    QTest::newRow("Saved % descending stays through a status change")
        << "All Statuses" << "All File Types" << QList<int>{5, 5} << "Compressed"
        << Ids{5, 1, 8, 6, 9, 2} << QString::fromUtf8("Saved % \u25BC");
  }
  void filtersAndSorts() {
    QFETCH(QString, status);
    QFETCH(QString, type);
    QFETCH(QList<int>, headerClicks);
    QFETCH(QString, statusAfterSort);
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, sortedHeader);
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    Choose(Status(), status);
    Choose(Type(), type);
    for (int column : headerClicks) ClickHeader(w, column);
    if (!statusAfterSort.isEmpty()) Choose(Status(), statusAfterSort);

    QCOMPARE(ShownIds(w), ids);
    QStringList marked;
    for (int c = 0; c < 7; ++c) {
      const QString title = w.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      if (title != HistoryTableModel::kHeaders[c]) marked << title;
    }
    QCOMPARE(marked, sortedHeader.isEmpty() ? QStringList() : QStringList{sortedHeader});
    QCOMPARE(w.WindowState().searchPosition, -1);
    QVERIFY(Find<QLabel>(w, "HistoryStatisticsLine")->text().startsWith("9 entries (6 active)"));
  }

  // Successive edits of the search field, each typed on after the previous one (or, for an
  // empty text, the field emptied), with the selected row and search position after each.
  void search_data() {
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<int>>("positions");
    // Newest first, rows 2 (reporter.zip) and 8 (report, final.txt) hold "rep".
    QTest::newRow("steps through hits and wraps") << QStringList{"rep", "o", "r"}
        << QList<int>{2, 8, 2} << QList<int>{2, 8, 2};
    QTest::newRow("case-insensitive") << QStringList{"BANANA"} << QList<int>{4} << QList<int>{4};
    QTest::newRow("non-ASCII, case-insensitive")
        << QStringList{QString::fromUtf8("CAF\u00c9")} << QList<int>{7} << QList<int>{7};
    QTest::newRow("quotes") << QStringList{"\"hi\""} << QList<int>{6} << QList<int>{6};
    QTest::newRow("no hit keeps the selection") << QStringList{"rep", "zzz"} << QList<int>{2, 2}
        << QList<int>{2, -1};
    QTest::newRow("the first 60 characters decide")
        << QStringList{QString::fromStdString(kLongName.substr(0, 60)) + "-no-such-tail"}
        << QList<int>{1} << QList<int>{1};
    QTest::newRow("an emptied field forgets the hit") << QStringList{"rep", ""}
        << QList<int>{2, 2} << QList<int>{2, -1};
  }
  void search() {
    QFETCH(QStringList, edits);
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, positions);
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    auto* field = Find<QLineEdit>(w, "HistorySearchField");
    for (int i = 0; i < edits.size(); ++i) {
      if (edits[i].isEmpty()) {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
      } else {
        QTest::keyClicks(field, edits[i]);
      }
      QCOMPARE(SelectedRow(w), selected[i]);
      QCOMPARE(w.WindowState().searchPosition, positions[i]);
    }
    // A row selected by the search is no list event: the rollback button stays as it was.
    QVERIFY(!Find<QPushButton>(w, "RollbackButton")->isEnabled());
  }

  void pageLimitWithTotalsOfTheWholeHistory() {
    QVERIFY(AddBulkHistoryRows(5000));
    HistoryWindow& w = Open();
    QCOMPARE(w.Model().RowCount(), 4096);
    QCOMPARE(w.Model().Row(0).id, 5000);
    QCOMPARE(w.Model().Row(4095).id, 905);
    QVERIFY(Find<QLabel>(w, "HistoryStatisticsLine")
                ->text()
                .startsWith(QString::fromStdString(LocaleFormatCount(5000) + " entries (" +
                                                   LocaleFormatCount(5000) + " active)")));
  }

  void rollbackButtonFollowsTheSelection() {
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    auto* rollback = Find<QPushButton>(w, "RollbackButton");
    ClickRow(w, RowOfId(w, 3));  // a "Failed" row: enabled, refused when pressed
    QVERIFY(rollback->isEnabled());
    Choose(Status(), "Compressed");  // the list is refilled without a selection
    QVERIFY(!rollback->isEnabled());
  }

  void rollbackRefusals_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("threadStarts");
    QTest::addColumn<QString>("text");
    QTest::newRow("Failed row") << 3 << true
                                << "Only active 'Compressed' entries can be rolled back.\n";
    QTest::newRow("Rolled Back row") << 4 << true
                                     << "Only active 'Compressed' entries can be rolled back.\n";
    QTest::newRow("no backup anywhere")
        << 6 << true << "Rollback is only allowed when the file exists in the backup directory (%1).\n";
    QTest::newRow("worker thread not started")
        << 1 << false << "Unable to start rollback worker thread for 'report, final.txt'.\n";
  }
  void rollbackRefusals() {
    QFETCH(int, id);
    QFETCH(bool, threadStarts);
    QFETCH(QString, text);
    TempDir dir;
    const std::string backup = dir / "report, final.txt";
    QVERIFY(WriteFile(backup, "copy"));
    std::vector<HistoryRow> rows = FixtureRows();
    rows[0].backup = backup;  // id 1 has a usable backup
    QVERIFY(AddHistoryRows(rows));
    App().backupFolder = dir / "Vorlane_Backups/";

    HistoryWindow& w = Open();
    int starts = 0;
    w.startRestoreThread = [&](RestoreJob&) {
      ++starts;
      return threadStarts;
    };
    ClickRow(w, RowOfId(w, id));
    QTest::mouseClick(Find<QPushButton>(w, "RollbackButton"), Qt::LeftButton);

    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    const ScriptedAlerts::Shown& alert = app_->alerts.shown.front();
    QCOMPARE(alert.kind, std::string("message"));
    QCOMPARE(alert.title, std::string("Error!"));
    QCOMPARE(alert.icon, AlertIcon::Stop);
    QCOMPARE(QString::fromStdString(alert.text),
             text.replace("%1", QString::fromStdString(App().backupFolder)));
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>{"beep"});
    QCOMPARE(starts, threadStarts ? 0 : 1);
    // Nothing left running, the window usable, the history as it was.
    QVERIFY(!IsWorkerBusy(App()));
    QVERIFY(!App().workerRunning);
    QVERIFY(!w.WindowState().rollbackRunning);
    for (const char* name : {"HistoryStatusChoice", "HistoryTypeChoice", "ExportCsvButton",
                             "HistoryCloseButton"}) {
      QVERIFY2(Find(w, name)->isEnabled(), name);
    }
    QCOMPARE(QueryHistoryFile("SELECT COUNT(*) FROM compression_history WHERE status = "
                              "'Rolled Back';"), std::string("1"));
  }

  // The worker's RestoreDone reaches the main window and is answered by the History window:
  // the list and the shown item take the result, and a close asked for meanwhile happens now.
  void answersItsOwnRestoreDone_data() {
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("sameItemShown");
    QTest::addColumn<bool>("closeMeanwhile");
    QTest::newRow("success, the shown item") << true << true << false;
    QTest::newRow("success, another item shown") << true << false << false;
    QTest::newRow("failure") << false << true << false;
    QTest::newRow("close waits for the rollback") << true << true << true;
  }
  void answersItsOwnRestoreDone() {
    QFETCH(bool, succeeded);
    QFETCH(bool, sameItemShown);
    QFETCH(bool, closeMeanwhile);
    TempDir dir;
    const std::string backup = dir / "cherry.png";
    QVERIFY(WriteFile(backup, "copy"));
    std::vector<HistoryRow> rows = FixtureRows();
    rows[5].backup = backup;  // id 6, /data/cherry.png
    QVERIFY(AddHistoryRows(rows));
    ShowItem(sameItemShown ? "/data/cherry.png" : "/data/other.png");

    HistoryWindow& w = Open();
    w.startRestoreThread = [](RestoreJob&) { return true; };  // the test finishes it
    Choose(Type(), "png");
    ClickRow(w, RowOfId(w, 6));
    QTest::mouseClick(Find<QPushButton>(w, "RollbackButton"), Qt::LeftButton);
    QVERIFY(w.WindowState().rollbackRunning);
    QVERIFY(IsWorkerBusy(App()));
    for (const char* name : {"HistoryStatusChoice", "HistoryTypeChoice", "ExportCsvButton",
                             "HistoryCloseButton", "RollbackButton"}) {
      QVERIFY2(!Find(w, name)->isEnabled(), name);
    }
    const RestoreJob& job = App().rollbackJob;
    QCOMPARE(job.itemPath, std::string("/data/cherry.png"));
    QCOMPARE(job.backupPath, backup);
    QCOMPARE(job.historyId, int64_t(6));
    QVERIFY(job.fromHistoryWindow);

    // While it runs: Escape and a close request do not end the window; the close is kept.
    QTest::keyClick(&w, Qt::Key_Escape);
    if (closeMeanwhile) w.close();
    QVERIFY(!w.LoopEnded());
    QCOMPARE(w.WindowState().closeRequested, closeMeanwhile);

    // What the worker does: its results, the row marked, the busy state cleared, the event.
    if (succeeded) QVERIFY(MarkRolledBackById(6, 8000));
    App().rollbackJob.succeeded = succeeded;
    App().rollbackJob.sizeAfter = succeeded ? 8000 : 0;
    SetBusy(false);
    App().workerRunning = false;
    std::thread([] { PostWorkerEvent(kRestoreDone, -1); }).join();
    QTRY_COMPARE(app_->alerts.shown.size(), size_t(1));

    const ScriptedAlerts::Shown& alert = app_->alerts.shown.front();
    const CurrentItemRecord item = ShownItem();
    if (succeeded) {
      QCOMPARE(alert.kind, std::string("sheet"));
      QCOMPARE(alert.title, std::string("Success!"));
      QCOMPARE(alert.text, std::string("Rolled back item:\n/data/cherry.png\n"));
      QCOMPARE(app_->alerts.sounds, std::vector<std::string>{"22"});
      const int row = RowOfId(w, 6);
      QCOMPARE(w.List()->model()->index(row, 1).data().toString(), QString("Rolled Back"));
      QCOMPARE(w.List()->model()->index(row, 4).data().toString(), QString("8 KB"));
      QCOMPARE(w.List()->model()->index(row, 5).data().toString(), QString("0.0%"));
    } else {
      QCOMPARE(alert.kind, std::string("message"));
      QCOMPARE(alert.text, std::string("Could Not roll back item:\n/data/cherry.png\n"));
      QCOMPARE(app_->alerts.sounds, std::vector<std::string>{"beep"});
    }
    if (succeeded && sameItemShown) {
      QCOMPARE(item.status, std::string("Reverted"));
      QVERIFY(item.hasResult);
      QVERIFY(!item.alreadyCompressed);
      QVERIFY(item.compressible);
      QCOMPARE(item.compressedSize, int64_t(8000));
      QCOMPARE(item.originalSize, int64_t(4096));  // left as it was
    } else {
      QCOMPARE(item.status, std::string("Compressed"));
    }
    // The main window's own revert reaction stayed out, and the cards show the new totals.
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(Control<QLabel>(*app_->window, "StatisticCaption1")->text(),
             QString(succeeded ? "5 Active Items" : "6 Active Items"));
    QCOMPARE(w.LoopEnded(), closeMeanwhile);
    QVERIFY(!w.WindowState().rollbackRunning);
    QVERIFY(Find(w, "HistoryCloseButton")->isEnabled());
    // The type choice is filled again; the same type (in either case) stays chosen.
    QCOMPARE(Type()->currentText().toLower(), QString("png"));
    QCOMPARE(QString::fromStdString(w.WindowState().typeFilter), Type()->currentText());
  }

  // A real rollback on btrfs: the recorded backup path is gone, the item's own copy in the
  // backup folder is used; only the chosen row is marked.
  void rollbackEndToEndOnBtrfs() {
    BtrfsVolume volume;
    if (!volume.usable()) QSKIP(volume.skipReason().c_str());
    const std::string item = volume / "data/story.txt";
    const std::string folder = volume / "Vorlane_Backups/";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + " of the story\n";
    QVERIFY(MakeDirs(volume / "data"));
    QVERIFY(WriteFile(item, text));
    QVERIFY(PrepareBackupDirectory(folder));
    QVERIFY(!BackupCopyOf(item, folder).empty());
    QVERIFY(CompressItemInPlace(item));
    volume.Sync();
    QVERIFY(IsItemCompressed(item));
    ItemSizes before;
    QVERIFY(MeasureItemSize(item, &before));
    App().backupFolder = folder;
    RecordHistoryEntry(item, "story.txt", "Unknown", static_cast<int64_t>(text.size()),
                       before.physicalBytes, "txt", volume / "gone/story.txt", "Compressed", 60.0);
    RecordHistoryEntry(item, "story.txt", "Unknown", static_cast<int64_t>(text.size()),
                       before.physicalBytes, "txt", "", "Compressed", 60.0);
    ShowItem(item);

    HistoryWindow& w = Open();
    ClickRow(w, RowOfId(w, 1));
    QTest::mouseClick(Find<QPushButton>(w, "RollbackButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 30000);
    QCOMPARE(app_->alerts.shown.front().title, std::string("Success!"));

    volume.Sync();
    QCOMPARE(ReadFile(item), text);
    QVERIFY(!IsItemCompressed(item));
    ItemSizes after;
    QVERIFY(MeasureItemSize(item, &after));
    QCOMPARE(ShownItem().status, std::string("Reverted"));
    QCOMPARE(QueryHistoryFile("SELECT status FROM compression_history WHERE id = 1;"),
             std::string("Rolled Back"));
    QCOMPARE(QueryHistoryFile("SELECT status FROM compression_history WHERE id = 2;"),
             std::string("Compressed"));
    const int row = RowOfId(w, 1);
    QCOMPARE(w.List()->model()->index(row, 1).data().toString(), QString("Rolled Back"));
    QCOMPARE(w.Model().Row(row).compressedSize, ShownItem().compressedSize);
    QVERIFY(ShownItem().compressedSize > before.physicalBytes);
    QVERIFY(!IsWorkerBusy(App()));
  }

  void csvExport_data() {
    QTest::addColumn<QString>("place");      // "dir", "cancel", "in-a-file", "tmpfs"
    QTest::addColumn<QString>("statusFilter");
    QTest::addColumn<QString>("kind");       // alert kind, "" for none
    QTest::addColumn<QString>("text");       // %1 is the path written to
    QTest::addColumn<int>("lines");          // lines in the file, -1 when none is expected
    QTest::newRow("written, .csv appended") << "dir" << "All Statuses" << "sheet"
        << "Exported 9 rows to:\n%1\n" << 10;
    QTest::newRow("status filter, whatever type is shown") << "dir" << "Failed" << "sheet"
        << "Exported 2 rows to:\n%1\n" << 3;
    QTest::newRow("cancelled") << "cancel" << "All Statuses" << "" << "" << -1;
    QTest::newRow("place cannot be created") << "in-a-file" << "All Statuses" << "message"
        << "Unable to create CSV file:\n%1\n" << -1;
    QTest::newRow("full disk") << "tmpfs" << "All Statuses" << "message"
        << "Unable to write CSV file:\n%1\n\nNo space left on device\n" << -1;
  }
  void csvExport() {
    QFETCH(QString, place);
    QFETCH(QString, statusFilter);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, lines);
    TempDir dir;
    std::string chosen = dir / "export";
    std::string written = chosen + ".csv";
    bool mounted = false;
    if (place == "in-a-file") {
      QVERIFY(WriteFile(dir / "plain", ""));
      chosen = written = dir / "plain/export.csv";
    } else if (place == "tmpfs") {
      if (geteuid() != 0) QSKIP("needs root to mount a small tmpfs");
      QVERIFY(MakeDirs(dir / "small"));
      mounted = Shell("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(dir / "small")) == 0;
      QVERIFY(mounted);
      chosen = written = dir / "small/history.CSV";
      QVERIFY(AddBulkHistoryRows(3000));
    }
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    QStringList asked;
    w.chooseSavePath = [&](const QString& title, const QString& defaultPath, const QString& filter) {
      asked << title << defaultPath << filter;
      return place == "cancel" ? QString() : QString::fromStdString(chosen);
    };
    Choose(Status(), statusFilter);
    Choose(Type(), "png");
    QTest::mouseClick(Find<QPushButton>(w, "ExportCsvButton"), Qt::LeftButton);
    const std::string fileText = ReadFile(written);
    if (mounted) Shell("umount " + ShellQuote(dir / "small"));

    QCOMPARE(asked.value(0), QString("Export Compression History to CSV"));
    QVERIFY(asked.value(1).endsWith("/Vorlane_History.csv"));
    QCOMPARE(asked.value(2), QString("CSV Files (*.csv);;All Files (*.*)"));
    if (kind.isEmpty()) {
      QVERIFY(app_->alerts.shown.empty());
      QVERIFY(!QFileInfo::exists(QString::fromStdString(written)));
      return;
    }
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(QString::fromStdString(app_->alerts.shown.front().kind), kind);
    QCOMPARE(QString::fromStdString(app_->alerts.shown.front().text),
             text.arg(QString::fromStdString(written)));
    QCOMPARE(app_->alerts.sounds,
             std::vector<std::string>{kind == "sheet" ? "22" : "beep"});
    if (lines >= 0) {
      QCOMPARE(static_cast<int>(std::count(fileText.begin(), fileText.end(), '\n')), lines);
      QVERIFY(fileText.find("\"report, final.txt\"") != std::string::npos || statusFilter == "Failed");
      QVERIFY(fileText.find("\"say \"\"hi\"\".md\"") != std::string::npos);
    }
  }

  // A worker that is over before the starter gets its handle back leaves no handle behind: it
  // has cleared the busy state, and a stored handle would name a thread that no longer exists.
  void workerDoneBeforeItsHandleIsStored() {
    TempDir dir;
    std::vector<HistoryRow> rows = FixtureRows();
    rows[0].backup = dir / "copy";
    QVERIFY(WriteFile(rows[0].backup, "copy"));
    QVERIFY(AddHistoryRows(rows));
    HistoryWindow& w = Open();
    w.startRestoreThread = [](RestoreJob&) {
      SetBusy(false);  // what the worker does as it ends
      return true;
    };
    ClickRow(w, RowOfId(w, 1));
    QTest::mouseClick(Find<QPushButton>(w, "RollbackButton"), Qt::LeftButton);
    QVERIFY(w.WindowState().rollbackRunning);  // its RestoreDone is still to come
    std::lock_guard<std::recursive_mutex> lock(App().workerStateLock);
    QVERIFY(!App().hasWorkerThread);
  }

  void escapeAndCloseEndTheWindow() {
    HistoryWindow& w = Open();
    // Return in the search field searches; it does not press the default button.
    QTest::keyClick(Find<QLineEdit>(w, "HistorySearchField"), Qt::Key_Return);
    QVERIFY(!w.LoopEnded());
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.LoopEnded());
    QVERIFY(!w.isVisible());
    window_.reset();
    HistoryWindow& second = Open();
    QTest::mouseClick(Find<QPushButton>(second, "HistoryCloseButton"), Qt::LeftButton);
    QVERIFY(second.LoopEnded());
  }

  // Through the menu: refused while busy; otherwise the window runs until Escape, detaches its
  // search field, and the cards are refreshed afterwards.
  void openedFromTheMenu() {
    SetBusy(true);
    app_->window->OpenHistory();
    QVERIFY(!OpenedHistoryWindow());
    SetBusy(false);

    QVERIFY(AddHistoryRows(FixtureRows()));  // written behind the cards' back
    bool seen = false;
    QTimer::singleShot(0, [&] {
      HistoryWindow* w = OpenedHistoryWindow();
      seen = w && w->isVisible() && w->Model().RowCount() == 9;
      if (w) QTest::keyClick(w, Qt::Key_Escape);
    });
    app_->window->OpenHistory();
    QVERIFY(seen);
    QVERIFY(!OpenedHistoryWindow());
    QCOMPARE(Control<QLabel>(*app_->window, "StatisticValue1")->text(), QString("9"));
  }

  // Another program takes the table away while the windows are open: the list, the totals and
  // the cards show an empty history, and nothing is said; an export holds the header alone and
  // says so as any export does. Once readable again, everything shows the rows again.
  void aHistoryThatCannotBeReadShowsEmptyWithoutAMessage() {
    QVERIFY(AddHistoryRows(FixtureRows()));
    app_->window->RefreshSidebarStatistics();
    HistoryWindow& w = Open();
    QCOMPARE(w.Model().RowCount(), 9);
    QLabel* line = Find<QLabel>(w, "HistoryStatisticsLine");
    const QString readable = line->text();

    QVERIFY(ExecOnHistoryFile("ALTER TABLE compression_history RENAME TO moved_away;"));
    Choose(Status(), "Compressed");
    QCOMPARE(w.Model().RowCount(), 0);
    QVERIFY(line->text() != readable);
    app_->window->RefreshSidebarStatistics();
    QCOMPARE(Control<QLabel>(*app_->window, "StatisticValue1")->text(), QString("0"));
    TempDir dir;
    const std::string csv = dir / "out.csv";
    w.chooseSavePath = [&](const QString&, const QString&, const QString&) {
      return QString::fromStdString(csv);
    };
    QTest::mouseClick(Find<QPushButton>(w, "ExportCsvButton"), Qt::LeftButton);
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(app_->alerts.shown.back().title, std::string("Export Complete!"));
    QCOMPARE(app_->alerts.shown.back().text, "Exported 0 rows to:\n" + csv + "\n");

    QVERIFY(ExecOnHistoryFile("ALTER TABLE moved_away RENAME TO compression_history;"));
    Choose(Status(), "All Statuses");
    QCOMPARE(w.Model().RowCount(), 9);
    QCOMPARE(line->text(), readable);
    app_->window->RefreshSidebarStatistics();
    QCOMPARE(Control<QLabel>(*app_->window, "StatisticValue1")->text(), QString("9"));
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
  }

  void detachedSearchFieldDoesNothing() {
    QVERIFY(AddHistoryRows(FixtureRows()));
    HistoryWindow& w = Open();
    DetachHistorySearch();
    QTest::keyClicks(Find<QLineEdit>(w, "HistorySearchField"), "rep");
    QCOMPARE(SelectedRow(w), -1);
    QCOMPARE(w.WindowState().searchPosition, -1);
  }

 private:
  HistoryWindow& Open() {
    window_ = std::make_unique<HistoryWindow>(*app_->window, App(), app_->alerts);
    window_->RefreshHistoryWindow();
    window_->show();
    return *window_;
  }
  QComboBox* Status() { return window_->findChild<QComboBox*>("HistoryStatusChoice"); }
  QComboBox* Type() { return window_->findChild<QComboBox*>("HistoryTypeChoice"); }

  static void ShowItem(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
    CurrentItemRecord& item = App().currentItem;
    item = CurrentItemRecord{};
    item.loaded = item.hasResult = item.alreadyCompressed = true;
    item.path = path;
    item.name = path.substr(path.rfind('/') + 1);
    item.typeLabel = "png";
    item.originalSize = 4096;
    item.compressedSize = 1024;
    item.status = "Compressed";
  }
  static CurrentItemRecord ShownItem() {
    std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
    return App().currentItem;
  }

  std::unique_ptr<StartedApp> app_;
  std::unique_ptr<HistoryWindow> window_;
};

VORLANE_APP_TEST(HistoryWindowTest);
#include "history_window_test.moc"
