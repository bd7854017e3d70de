// Queue mode up to the batch: the switch between the modes, drops with every way an item is
// skipped, Clear, the refusals of Compress, and the ways in beyond a drop (several paths on the
// command line, the installed desktop entry).
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

#include "app/queue/queue_mode.h"
#include "app/startup.h"
#include "app/workers/worker_threads.h"
#include "app_test_support.h"
#include "engine/compress.h"
#include "engine/format.h"
#include "item_test_support.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// The names are joined to `dir` as given and nothing is looked up on disk, so a name may hold a
// subfolder ("missing/deeper") or belong to no file at all ("gone").
QStringList PathsIn(const std::string& dir, const QStringList& names) {
  QStringList paths;
  for (const QString& name : names) paths << QString::fromStdString(dir) + "/" + name;
  return paths;
}

// Given as a code point, so it does not depend on how this source file is encoded. The table shows
// it where a row has no result yet.
const QString kDash = QString(QChar(0x2014));

}  // namespace

// QtTest runs init and cleanup around each data row as well as each plain test, so every row
// starts with a new window, an empty queue and a temporary folder of its own.
class QueueModeTest : public QObject {
  Q_OBJECT
 private slots:
  // Stored preferences go before StartApp so that values left by an earlier test cannot reach this
  // start. The backup folder is set afterwards, which replaces the one startup chose and keeps
  // backups inside the temporary folder.
  void init() {
    ClearStoredPreferences();
    app_ = StartApp();
    QVERIFY(app_->window);
    dir_ = std::make_unique<TempDir>();
    App().backupFolder = *dir_ / "backups/";
    QVERIFY(WriteFile(*dir_ / "a.txt", std::string(20000, 'a')));
    QVERIFY(WriteFile(*dir_ / "b.txt", std::string(30000, 'b')));
  }
  // The order matters: the normal thread creator comes back first, then any running worker has to
  // finish before the window it reports to is destroyed, and the folders and the mounted volume go
  // only once nothing uses them.
  void cleanup() {
    SetWorkerThreadCreator(nullptr);
    QVERIFY(WaitUntilIdle());
    app_.reset();
    dir_.reset();
    volume_.reset();
  }

  // The mode button switches what the detail area shows; the queue keeps every row through
  // both switches, and in queue mode the status line and the progress bar stay the queue's.
  void modesKeepTheQueue() {
    MainWindow& w = *app_->window;
    auto* mode = Control<QPushButton>(w, "ModeButton");
    QCOMPARE(mode->text(), QString("Single"));
    QVERIFY(!Control(w, "QueueTable")->isVisible());

    // The button's text names the mode that is now on, not the one a click would lead to: "Queue"
    // after this first click, "Single" after the next.
    mode->click();
    QVERIFY(App().queueMode);
    QCOMPARE(mode->text(), QString("Queue"));
    QCOMPARE(LabelText(w, "DropHintLabel"),
             QString("Drop multiple files, folders, or .apps\nto add to the compression queue"));
    QVERIFY(Control(w, "QueueTable")->isVisible());
    QVERIFY(!Control(w, "ItemNameLabel")->isVisible());
    QVERIFY(!Control(w, "DetailCaption5")->isVisible());
    QCOMPARE(LabelText(w, "StatusLine"), QString("Queue mode active. Drop items on the table."));

    DropFiles(w, "QueueTable", PathsIn(dir_->path(), {"a.txt", "b.txt"}));
    QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Queued", "b.txt:Queued"}));
    // Only the start of the text is fixed here; the whole line is kept so that it can be compared
    // again after the sidebar click and after the trip through single mode.
    const QString status = LabelText(w, "StatusLine");
    QVERIFY2(status.startsWith("Queue: 2 ready of 2 ("), qPrintable(status));
    // Hiding the sidebar lays the window out again; the status line stays the queue's.
    Control<QPushButton>(w, "SidebarButton")->click();
    QCOMPARE(LabelText(w, "StatusLine"), status);

    mode->click();
    QCOMPARE(mode->text(), QString("Single"));
    QCOMPARE(LabelText(w, "DropHintLabel"),
             QString("Drop a single file, folder, or .app bundle\nto inspect and convert"));
    QVERIFY(!Control(w, "QueueTable")->isVisible());
    QVERIFY(Control(w, "ItemNameLabel")->isVisible());
    QCOMPARE(LabelText(w, "StatusLine"), QString("Ready"));

    SetBusy(true);
    mode->click();
    w.ToggleQueueMode();
    QVERIFY(!App().queueMode);
    // The busy state has to end before the next click, which is expected to switch to queue mode
    // again.
    SetBusy(false);

    mode->click();
    QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Queued", "b.txt:Queued"}));
    QCOMPARE(QueueTableRows(w), 2);
    QCOMPARE(LabelText(w, "StatusLine"), status);

    // Clear takes every row, whatever its status.
    {
      // Worker threads share the queue, so it is changed only under its lock. The braces release
      // the lock before the button is clicked.
      std::lock_guard<std::recursive_mutex> lock(App().queueLock);
      App().queue[1].status = "Compressed";
    }
    QVERIFY(ButtonEnabled(w, "ClearButton"));
    Control<QPushButton>(w, "ClearButton")->click();
    QVERIFY(QueueRows().empty());
    QCOMPARE(QueueTableRows(w), 0);
    QCOMPARE(LabelText(w, "StatusLine"),
             QString("Queue cleared. Drop files, folders, or .apps to add."));
    // With no rows left both buttons are off: Clear needs at least one row, Compress at least one
    // that is Queued.
    QVERIFY(!ButtonEnabled(w, "ClearButton"));
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
  }

  // Each drop, in order, on a btrfs volume (for an already compressed file): the rows that come
  // of it, the "Items Skipped" message when nothing was added, and the sounds. Drops holding a
  // folder or many items are measured on the worker thread; without a thread, at once.
  void drops_data() {
    QTest::addColumn<QStringList>("drops");      // one drop per entry, names separated by "|"
    QTest::addColumn<QStringList>("rows");       // "name:status" afterwards
    QTest::addColumn<QString>("message");        // of the last drop; "" for none
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<bool>("threadFails");
    const QString none;
    // Sounds add up over all drops of a row: the first drop adds a.txt and plays "9", the second
    // adds nothing and plays "3" and "beep" along with the message.
    QTest::newRow("the same file twice")
        << QStringList{"a.txt", "a.txt"} << QStringList{"a.txt:Queued"}
        << "No new compressible items were queued (1 skipped):\n\n\u2022 a.txt (already queued)\n"
        << QStringList{"9", "3", "beep"} << false;
    // The count covers all ten files, but the list stops after eight lines, p0.png to p7.png.
    QTest::newRow("ten excluded files")
        << QStringList{"p0.png|p1.png|p2.png|p3.png|p4.png|p5.png|p6.png|p7.png|p8.png|p9.png"}
        << QStringList{}
        << "No new compressible items were queued (10 skipped):\n\n\u2022 p0.png (excluded .png)\n"
           "\u2022 p1.png (excluded .png)\n\u2022 p2.png (excluded .png)\n\u2022 p3.png (excluded "
           ".png)\n\u2022 p4.png (excluded .png)\n\u2022 p5.png (excluded .png)\n\u2022 p6.png "
           "(excluded .png)\n\u2022 p7.png (excluded .png)\n"
        << QStringList{"3", "beep"} << false;
    // One queued item is enough to keep the message away, although packed.txt was skipped in the
    // same drop.
    QTest::newRow("a compressible and a compressed file")
        << QStringList{"a.txt|packed.txt"} << QStringList{"a.txt:Queued", "packed.txt:Skipped"}
        << none << QStringList{"9"} << false;
    // An already compressed file does get a row, with status Skipped, yet it does not count as
    // queued, so the message still appears.
    QTest::newRow("only a compressed file: Compress stays disabled")
        << QStringList{"packed.txt"} << QStringList{"packed.txt:Skipped"}
        << "No new compressible items were queued (1 skipped):\n\n\u2022 packed.txt (already "
           "compressed)\n"
        << QStringList{"3", "beep"} << false;
    // A missing path leaves no row, and the message names it by its last part only:
    // "missing/deeper" becomes "deeper".
    QTest::newRow("only missing paths")
        << QStringList{"gone|missing/deeper"} << QStringList{}
        << "No new compressible items were queued (2 skipped):\n\n\u2022 gone (inaccessible)\n"
           "\u2022 deeper (inaccessible)\n"
        << QStringList{"3", "beep"} << false;
    // Two drops: docs alone, then six entries in which docs is a duplicate. The relative path is
    // left out before counting, so the message speaks of 5 skipped, not 6, and the status line of
    // 5 dropped items.
    const QStringList everyReason = {"docs",
                                     "gone|Thing.bundle|p0.png|docs|packed.txt|relative/ignored"};
    const QString everyReasonMessage =
        "No new compressible items were queued (5 skipped):\n\n\u2022 gone (inaccessible)\n"
        "\u2022 Thing.bundle (unsupported bundle)\n\u2022 p0.png (excluded .png)\n\u2022 docs "
        "(already queued)\n\u2022 packed.txt (already compressed)\n";
    QTest::newRow("every reason in order, with a folder: on the worker thread")
        << everyReason << QStringList{"docs:Queued", "packed.txt:Skipped"} << everyReasonMessage
        << QStringList{"9", "3", "beep"} << false;
    // The expected values equal those of the row above, so measuring without a thread has to give
    // the same rows, message and sounds.
    QTest::newRow("every reason in order, no thread: at once")
        << everyReason << QStringList{"docs:Queued", "packed.txt:Skipped"} << everyReasonMessage
        << QStringList{"9", "3", "beep"} << true;
  }
  void drops() {
    QFETCH(QStringList, drops);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    QFETCH(QStringList, sounds);
    QFETCH(bool, threadFails);
    // A btrfs volume is needed because packed.txt must really be compressed by the file system;
    // where none can be used the row is skipped, not failed.
    volume_ = std::make_unique<BtrfsVolume>();
    if (!volume_->usable()) QSKIP(volume_->skipReason().c_str());
    const std::string dir = volume_->mountPoint();
    QVERIFY(WriteFile(dir + "/a.txt", std::string(40000, 'a')));
    QVERIFY(WriteFile(dir + "/packed.txt", std::string(200000, 'p')));
    QVERIFY(CompressItemInPlace(dir + "/packed.txt"));
    for (int i = 0; i < 10; ++i) QVERIFY(WriteFile(dir + "/p" + std::to_string(i) + ".png", "x"));
    QVERIFY(MakeDirs(dir + "/Thing.bundle") && MakeDirs(dir + "/docs/sub"));
    QVERIFY(WriteFile(dir + "/docs/sub/n.txt", std::string(9000, 'n')));
    // Btrfs allocates and compresses extents when data is written back, so the files are flushed
    // before the program looks at their sizes and compression.
    volume_->Sync();
    // Set only after the files are prepared, so the failure applies to the drops alone; cleanup
    // puts the normal creator back.
    if (threadFails) SetWorkerThreadCreator(FailThreadCreation);

    MainWindow& w = *app_->window;
    w.SetQueueMode(true);
    for (const QString& drop : drops) {
      QStringList paths = PathsIn(dir, drop.split('|'));
      // PathsIn puts the volume's path before every name; this takes it off again for entries
      // below relative/, so "<dir>/relative/ignored" is dropped as "relative/ignored".
      paths.replaceInStrings(QString::fromStdString(dir) + "/relative/", "relative/");
      // As text: a file manager never drops a relative path, but a text drop may.
      w.HandleDroppedPaths(paths.join('\n'));
      if (drop.contains("docs") && !threadFails) {
        // The folder is walked on the worker thread; the program is busy meanwhile.
        QVERIFY(IsWorkerBusy(App()));
        QVERIFY(!ButtonEnabled(w, "ModeButton"));
        QCOMPARE(LabelText(w, "StatusLine"), drop == "docs"
                                                 ? QString("Measuring docs...")
                                                 : QString("Measuring 5 dropped items..."));
      }
      // Each drop must be finished before the next, since a later one is checked against the rows
      // the earlier one added and the program accepts no new work while busy.
      QVERIFY(WaitUntilIdle());
    }

    QCOMPARE(QueueRowStatuses(), rows);
    QCOMPARE(QueueTableRows(w), int(rows.size()));
    int queued = 0;
    for (int i = 0; i < rows.size(); ++i) {
      const QueueEntry row = QueueRows()[size_t(i)];
      QCOMPARE(QueueTableCell(w, i, 0), QString::fromStdString(row.name));
      QCOMPARE(QueueTableCell(w, i, 1), QString::fromStdString(row.typeLabel));
      QCOMPARE(QueueTableCell(w, i, 2), QString::fromStdString(FormatByteCount(row.originalSize)));
      // A row to compress has its forecast beside the dash.
      const bool forecast = row.status == "Queued" && row.forecastBytes >= 0;
      // A negative forecastBytes means there is no forecast. A Queued row with one shows the dash,
      // a space, a tilde and the size; a Skipped row shows the dash alone.
      QCOMPARE(QueueTableCell(w, i, 3),
               kDash + (forecast ? " ~" + QString::fromStdString(FormatByteCount(row.forecastBytes))
                                 : QString()));
      QCOMPARE(QueueTableCell(w, i, 4), kDash);
      QVERIFY(row.originalSize > 0);
      // Only the shape of the date is checked, such as 2024-01-31 09:05, because the value depends
      // on when the test runs.
      QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                  .match(QString::fromStdString(row.creationDate)).hasMatch());
      if (row.status == "Queued") ++queued;
    }
    if (!rows.isEmpty()) {
      // Skipped rows count in the total but not as ready: docs queued and packed.txt skipped give
      // "Queue: 1 ready of 2 (".
      QVERIFY(LabelText(w, "StatusLine")
                  .startsWith(QString("Queue: %1 ready of %2 (").arg(queued).arg(rows.size())));
    }
    QCOMPARE(ButtonEnabled(w, "CompressButton"), queued > 0);

    std::vector<std::string> expectedSounds;
    for (const QString& s : sounds) expectedSounds.push_back(s.toStdString());
    QCOMPARE(app_->alerts.sounds, expectedSounds);
    if (message.isEmpty()) {
      QVERIFY(app_->alerts.shown.empty());
    } else {
      // Only the last alert is compared, as the message column describes the last drop.
      const auto& shown = app_->alerts.shown.back();
      QCOMPARE(shown.title, std::string("Items Skipped"));
      QCOMPARE(QString::fromStdString(shown.text), message);
      QCOMPARE(shown.icon, AlertIcon::Caution);
    }
  }

  // Compress refuses before any worker starts and leaves the queue as it was.
  void batchRefusals_data() {
    // The fixture is a phrase that batchRefusals compares word for word, so a phrase changed here
    // must be changed there too; one that matches nothing leaves an ordinary queue that is ready
    // to run.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("beep");
    QTest::newRow("no row is Queued")
        << "only skipped" << "Empty Queue" << "There are no 'Queued' items to compress.\n" << true;
    QTest::newRow("backup folder not chosen")
        << "backup folder empty" << "Error!"
        << "Please choose a backup directory or disable backup before compressing.\n" << false;
    // %1 stands for the temporary folder, whose path is not known until the test runs;
    // batchRefusals fills it in.
    QTest::newRow("backup folder cannot be made")
        << "backup folder under a file" << "Error!"
        << "Unable to create backup directory:\n%1/a.txt/backups/\n" << true;
    QTest::newRow("worker thread not created")
        << "no thread" << "Error!" << "Unable to start the batch compression worker thread.\n"
        << true;
  }
  void batchRefusals() {
    QFETCH(QString, fixture);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, beep);
    MainWindow& w = *app_->window;
    w.SetQueueMode(true);
    // A single file is measured at once, without the worker thread, so its row is there when this
    // call returns and no wait is needed.
    w.HandleDroppedPaths(QString::fromStdString(*dir_ / "a.txt"));
    // Adding the file played a sound of its own; with the list emptied, what is found later comes
    // from StartBatch alone.
    app_->alerts.sounds.clear();
    if (fixture == "only skipped") {
      std::lock_guard<std::recursive_mutex> lock(App().queueLock);
      App().queue[0].status = "Skipped";
      App().queue[0].eligible = false;
    }
    // A path of nothing but blanks has to count as not chosen.
    if (fixture == "backup folder empty") App().backupFolder = "  ";
    // a.txt is a regular file, so no folder can be created below it. The path is set without a
    // final slash, but the message shows it with one.
    if (fixture == "backup folder under a file") App().backupFolder = *dir_ / "a.txt/backups";
    if (fixture == "no thread") SetWorkerThreadCreator(FailThreadCreation);
    const QStringList before = QueueRowStatuses();

    // Called directly, not through the button, because Compress is disabled when no row is Queued
    // and a click would then never reach the check.
    w.Queue()->StartBatch();
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(app_->alerts.shown[0].title, title.toStdString());
    QCOMPARE(QString::fromStdString(app_->alerts.shown[0].text),
             QString(text).replace("%1", QString::fromStdString(dir_->path())));
    QCOMPARE(app_->alerts.shown[0].icon, title == "Empty Queue" ? AlertIcon::Caution : AlertIcon::Stop);
    QCOMPARE(app_->alerts.sounds, beep ? std::vector<std::string>{"beep"} : std::vector<std::string>{});
    // The case without a thread fails latest, so these checks also show that the busy state and
    // the progress timer do not outlast a failed start.
    QVERIFY(!IsWorkerBusy(App()));
    QVERIFY(!App().cancelRequested);
    QVERIFY(!w.HasProgressTimer());
    QCOMPARE(QueueRowStatuses(), before);
  }

  // Several paths on the command line open queue mode with each dropped; one is inspected.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("queueMode");
    QTest::newRow("one path") << QStringList{"a.txt"} << false;
    QTest::newRow("two paths") << QStringList{"a.txt", "b.txt"} << true;
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, queueMode);
    MainWindow& w = *app_->window;
    const QString cwd = QDir::currentPath();
    // The arguments are bare names that mean something only in this folder. The old directory is
    // back before the wait below, so the names must be made absolute during the call itself.
    QDir::setCurrent(QString::fromStdString(dir_->path()));
    OpenCommandLinePaths(&w, arguments);
    QDir::setCurrent(cwd);
    // One path ends in the inspected item and two end in the queue, so the wait stops at whichever
    // comes first and the checks below tell the modes apart.
    QTRY_VERIFY(ShownItem().loaded || !QueueRows().empty());
    QCOMPARE(App().queueMode, queueMode);
    QCOMPARE(Control<QPushButton>(w, "ModeButton")->text(), QString(queueMode ? "Queue" : "Single"));
    if (queueMode) {
      QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Queued", "b.txt:Queued"}));
      QCOMPARE(QueueTableRows(w), 2);
    } else {
      QCOMPARE(ShownItem().path, *dir_ / "a.txt");
      QVERIFY(QueueRows().empty());
    }
  }

  // The arguments as a file manager's action passes them: names with spaces, quotes and bytes
  // that are not UTF-8 reach the item (one) or the queue (several) unchanged.
  void commandLineBytes_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("one item") << 1;
    QTest::newRow("three items") << 3;
  }
  void commandLineBytes() {
    QFETCH(int, count);
    // The first name holds the bytes E9 and FF, which are not valid UTF-8 and would be altered by
    // a conversion to QString and back. It stands first so that the single-item row covers it too.
    const std::vector<std::string> names = {"caf\xe9 \xff.txt", "it's \"quoted\" $x.txt",
                                            "my file.txt"};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
      QVERIFY(WriteFile(*dir_ / names[size_t(i)], std::string(5000, 'x')));
      arguments.push_back(*dir_ / names[size_t(i)]);
    }
    OpenCommandLineArguments(app_->window.get(), arguments);
    if (count == 1) {
      QTRY_VERIFY(ShownItem().loaded);
      // Both sides are byte strings, so a single changed byte in the name makes this fail.
      QCOMPARE(ShownItem().path, arguments[0]);
      QVERIFY(!App().queueMode);
      return;
    }
    QTRY_COMPARE(QueueRows().size(), size_t(count));
    QVERIFY(App().queueMode);
    for (int i = 0; i < count; ++i) {
      // Comparing by index also requires that the rows keep the order of the arguments.
      QCOMPARE(QueueRows()[size_t(i)].path, arguments[size_t(i)]);
      QCOMPARE(QueueRows()[size_t(i)].status, std::string(kStatusQueued));
    }
  }

  // `cmake --install` puts the program, its desktop entry and its icon in place; the entry's
  // command line, as a launcher expands it for a selection of two files, opens the queue.
  void installedDesktopEntry() {
    // Installing into a temporary prefix leaves the system untouched, and the folder is removed
    // when the test returns.
    TempDir prefix;
    QProcess install;
    install.start("cmake", {"--install", VORLANE_BUILD_DIR, "--prefix",
                            QString::fromStdString(prefix.path())});
    // The limit is 60 seconds. The call also returns false when cmake cannot be started, so the
    // exit code is read only after a real run.
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    const std::string bin = prefix / "bin/vorlane";
    struct stat st;
    // The file must exist and carry the owner's execute bit, without which a launcher could not
    // run it.
    QVERIFY(stat(bin.c_str(), &st) == 0 && (st.st_mode & S_IXUSR));
    QVERIFY(!ReadFile(prefix / "share/icons/hicolor/scalable/apps/vorlane.svg").empty());
    const std::string entry = prefix / "share/applications/vorlane.desktop";
    // The validator is optional: without it on the path, the entry is still checked by the lines
    // below.
    if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
      QCOMPARE(QProcess::execute("desktop-file-validate", {QString::fromStdString(entry)}), 0);
    }

    QString exec, icon;
    for (const QString& line : QString::fromStdString(ReadFile(entry)).split('\n')) {
      // "Exec=" and "Icon=" are five characters each, so mid(5) leaves the value. The loop does
      // not stop at a match; with several such lines the last one counts.
      if (line.startsWith("Exec=")) exec = line.mid(5);
      if (line.startsWith("Icon=")) icon = line.mid(5);
    }
    QCOMPARE(exec, QString("vorlane %F"));
    QCOMPARE(icon, QString("vorlane"));
    // %F: every selected file as an argument of its own.
    QStringList command;
    for (const QString& field : exec.split(' ')) {
      if (field == "%F") command << PathsIn(dir_->path(), {"a.txt", "b.txt"});
      else command << field;
    }
    // The first word has to be the installed program's file name; mid(1) then drops it, as the
    // program expects only the paths.
    QCOMPARE(command.first(), QFileInfo(QString::fromStdString(bin)).fileName());
    OpenCommandLinePaths(app_->window.get(), command.mid(1));
    QTRY_COMPARE(QueueRowStatuses(), QStringList({"a.txt:Queued", "b.txt:Queued"}));
    QVERIFY(App().queueMode);
  }

 private:
  // cleanup resets these by hand. Only drops creates volume_, and resetting it while null does
  // nothing.
  std::unique_ptr<StartedApp> app_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<BtrfsVolume> volume_;
};

// The class with Q_OBJECT is declared in this source file, not in a header, so the moc output has
// to be included below it.
VORLANE_APP_TEST(QueueModeTest);
#include "queue_mode_test.moc"
