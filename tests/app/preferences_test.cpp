/*
 * Checks how the preferences are loaded, repaired and saved, and how the main window's controls
 * change them. Before each test the stored values are cleared and the global App() state is reset;
 * a test then either calls LoadPreferences and SavePreferences itself or starts the app and works
 * its controls. Results are compared both in App() and in what QSettings holds, so a change that
 * reached only one of them is noticed. Stored values have to be in place before the load or app
 * start that reads them.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <sys/utsname.h>

#include "app/state/preference_values.h"
#include "app/state/preferences.h"
#include "app_test_support.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// QSettings can be neither copied nor moved, so returning it by value relies on C++17 building the
// object directly in the caller.
QSettings Stored() { return QSettings("Vorlane", "Vorlane"); }

// For values that must exist before LoadPreferences or StartApp runs; sync() writes them out at
// once.
void Store(const char* key, const QVariant& value) {
  QSettings settings("Vorlane", "Vorlane");
  settings.setValue(key, value);
  settings.sync();
}

// The reset comes first so that the list returned is the result of this load and not left over
// from an earlier one.
std::vector<std::string> LoadedExclusions() {
  ResetAppStateToStart(App());
  LoadPreferences(App());
  return App().exclusions;
}

// The platform the About box names: Apple Silicon on an arm64 Mac, else the running system and
// processor as uname tells them (the build is native).
std::string RunningPlatform() {
  // Zeroed, so the names are empty strings rather than garbage should uname fail.
  utsname names{};
  uname(&names);
  const std::string machine = names.machine;
#if defined(__APPLE__)
  // An Intel Mac gives "macOS x86_64".
  return machine == "arm64" ? std::string("Apple Silicon") : "macOS " + machine;
#else
  // A 64-bit PC running Linux gives "Linux x86_64".
  return std::string(names.sysname) + " " + machine;
#endif
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name without that ending.
class PreferencesTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this before each test and before each row of a data-driven one, so no row sees
  // what an earlier row stored.
  void init() {
    ClearStoredPreferences();
    ResetAppStateToStart(App());
  }

  void firstStartWritesOneTimeDefaults() {
    LoadPreferences(App());
    QVERIFY(App().backupEnabled);
    QVERIFY(App().largeFileAlertEnabled);
    QVERIFY(!App().sidebarHidden);
    QCOMPARE(App().backupFolder, ApplicationSupportPath() + "Vorlane_Backups/");
    QCOMPARE(App().exclusions,
             std::vector<std::string>({"png", "jpg", "jpeg", "webp", "zip", "mp4"}));
    QSettings s = Stored();
    QCOMPARE(s.value(kKeyBackupEnabled).toInt(), 1);
    // This second key records that the default was applied once. It is what lets a later load tell
    // a user's stored 0 from a first start.
    QCOMPARE(s.value(kKeyBackupDefaultApplied).toInt(), 1);
    QCOMPARE(s.value(kKeyLargeFileAlertEnabled).toInt(), 1);
    QCOMPARE(s.value(kKeyLargeFileAlertDefaultApplied).toInt(), 1);
    // Nothing else is written before the first change.
    QVERIFY(!s.contains(kKeyBackupFolder));
    QVERIFY(!s.contains(kKeyExcludedExts));
#ifndef __APPLE__
    // macOS keeps them in the preferences domain, written by the system when it sees fit.
    QVERIFY(QFile::exists(TestHome() + "/config/Vorlane/Vorlane.conf"));
#endif
  }

  // The first load writes both flags as 1 along with their "default applied" marks. The zeros
  // saved afterwards must survive the second load, which finds the marks and may not apply the
  // defaults again.
  void storedZeroIsRespected() {
    LoadPreferences(App());
    App().backupEnabled = false;
    App().largeFileAlertEnabled = false;
    SavePreferences(App());
    ResetAppStateToStart(App());
    App().userDefaults.reset();  // a new run fetches the preferences again
    LoadPreferences(App());
    QVERIFY(!App().backupEnabled);
    QVERIFY(!App().largeFileAlertEnabled);
  }

  // The stored text is checked as well as the reloaded state: flags as integers, exclusions joined
  // by commas without spaces. A change of format that still reads back its own output would fail
  // here.
  void savedValuesRoundTrip() {
    LoadPreferences(App());
    App().backupFolder = "/srv/store/Vorlane_Backups/";
    App().sidebarHidden = true;
    {
      // The list is replaced under its lock, which the inner scope releases before the save.
      std::lock_guard<std::recursive_mutex> lock(App().exclusionLock);
      App().exclusions = {"iso", "dmg"};
    }
    SavePreferences(App());
    QSettings s = Stored();
    QCOMPARE(s.value(kKeyBackupFolder).toString(), QString("/srv/store/Vorlane_Backups/"));
    QCOMPARE(s.value(kKeyExcludedExts).toString(), QString("iso,dmg"));
    QCOMPARE(s.value(kKeySidebarHidden).toInt(), 1);
    ResetAppStateToStart(App());
    LoadPreferences(App());
    QCOMPARE(App().backupFolder, std::string("/srv/store/Vorlane_Backups/"));
    QVERIFY(App().sidebarHidden);
    QCOMPARE(App().exclusions, std::vector<std::string>({"iso", "dmg"}));
  }

  void storedFolderGetsTrailingSlash() {
    // The spaces around the path are trimmed and the slash is added on loading, so code that
    // appends a file name to backupFolder can rely on the slash.
    Store(kKeyBackupFolder, "  /srv/backups  ");
    LoadPreferences(App());
    QCOMPARE(App().backupFolder, std::string("/srv/backups/"));
  }

  // A settings file edited by hand: each value of the wrong type or out of range is replaced by
  // its default and written back; sound values stay as they were.
  void handEditedValuesAreMended_data() {
    // "line" goes into the file as it stands, "key" is the setting looked at afterwards, and
    // "after" is its stored text once the load is done.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("after");  // "-" for absent
    QTest::newRow("flag as a word") << "VorlaneBackupEnabled=yes" << kKeyBackupEnabled << "1";
    // Twenty nines are about 1e20, more than even an unsigned 64-bit integer holds (about 1.8e19),
    // so the conversion to a number fails.
    QTest::newRow("flag beyond any integer")
        << "VorlaneLargeFileAlertEnabled=99999999999999999999" << kKeyLargeFileAlertEnabled
        << "1";
    // QSettings reads an unquoted comma in an INI value as a list separator, so this arrives as
    // the list "1", "2" and not as text.
    QTest::newRow("flag as a list") << "VorlaneSidebarHidden=1, 2" << kKeySidebarHidden << "0";
    // @Invalid() is how QSettings writes an invalid QVariant: the key exists but has no usable
    // value.
    QTest::newRow("flag as an invalid variant")
        << "VorlaneSidebarHidden=@Invalid()" << kKeySidebarHidden << "0";
    // This flag has no default to write back, so mending it means removing the key.
    QTest::newRow("optional flag as a word") << "VorlaneIncludeShared=maybe" << kKeyIncludeShared
                                             << "-";
    // Removed, so it counts as a first start: the flag is written anew with its setting.
    QTest::newRow("one-time flag as bytes")
        << "VorlaneBackupDefaultApplied=@ByteArray(\\x1)" << kKeyBackupDefaultApplied << "1";
    // An unusable folder is removed from the store; the default folder then applies in memory
    // only, as on a first start.
    QTest::newRow("relative backup folder")
        << "VorlaneBackupFolder=backups/here" << kKeyBackupFolder << "-";
    QTest::newRow("backup folder with a line break")
        << "VorlaneBackupFolder=/srv/a\\nb" << kKeyBackupFolder << "-";
    // Found by fuzzing: the root was kept, a folder no choice gives and no lookup searches.
    QTest::newRow("root as backup folder")
        << "VorlaneBackupFolder=\"// \"" << kKeyBackupFolder << "-";
    // The unquoted commas make this a list too, but one that can be saved: its pieces are joined
    // again with commas. Case and dot stay in the stored text and are cleaned only in
    // App().exclusions.
    QTest::newRow("exclusions without quotes")
        << "VorlaneExcludedExts_v2=ISO, .dmg,tar" << kKeyExcludedExts << "ISO,.dmg,tar";
    // An integer other than 0 or 1 still counts as sound and is not rewritten as 1.
    QTest::newRow("sound flag stays") << "VorlaneSidebarHidden=-7" << kKeySidebarHidden << "-7";
    // The quotes keep the leading spaces. Trimming happens on the loaded copy, so the stored text
    // keeps them.
    QTest::newRow("sound folder stays")
        << "VorlaneBackupFolder=\"  /srv/b\"" << kKeyBackupFolder << "  /srv/b";
  }
  void handEditedValuesAreMended() {
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, after);
    const QString file = TestHome() + "/config/Vorlane/Vorlane.conf";
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Both "default applied" marks are set so that the load is not a first start; otherwise the
    // defaults written then could hide whether a broken flag was really mended.
    conf.write(("[General]\nVorlaneBackupDefaultApplied=1\n"
                "VorlaneLargeFileAlertDefaultApplied=1\n" + line + "\n").toUtf8());
    conf.close();
    // The settings object is dropped so that the load opens the file just written instead of using
    // values read earlier.
    App().userDefaults.reset();

    LoadPreferences(App());
    QSettings s = Stored();
    // An absent key and an empty value both give an empty string, so absence is mapped to "-" to
    // keep them apart.
    QCOMPARE(s.contains(key) ? s.value(key).toString() : QString("-"), after);
    QVERIFY(App().backupFolder.front() == '/');
    // The loaded list is lower-cased and without dots, unlike the stored "ISO,.dmg,tar".
    if (key == kKeyExcludedExts) {
      QCOMPARE(App().exclusions, std::vector<std::string>({"iso", "dmg", "tar"}));
    }
    if (key == kKeyBackupEnabled) QVERIFY(App().backupEnabled);
    if (key == kKeyLargeFileAlertEnabled) QVERIFY(App().largeFileAlertEnabled);
  }

  // A file Qt cannot read whole (found by fuzzing: its relative folder was used as it stood): it
  // is reported, never written over, and still gives only sound values.
  void unreadableFileStillGivesSoundValues() {
    const QString file = TestHome() + "/config/Vorlane/Vorlane.conf";
    // The section header without its closing bracket causes the format error. The relative folder
    // stands before it, so that value can still be read and has to be rejected on its own account.
    const QByteArray text = "[General]\nVorlaneBackupFolder=relative\n[Broken=x\n";
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(text);
    conf.close();
    App().userDefaults.reset();
    QCOMPARE(int(UserDefaults(App()).status()), int(QSettings::FormatError));
    QVERIFY(!UnreadableSettingsText(UserDefaults(App())).empty());

    LoadPreferences(App());
    QCOMPARE(App().backupFolder, ApplicationSupportPath() + "Vorlane_Backups/");
    QVERIFY(App().backupEnabled);
    // QSettings writes pending changes when it is destroyed, so the object goes before the file is
    // read: a change waiting to be written would then show in the comparison.
    App().userDefaults.reset();
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(conf.readAll(), text);
  }

  void exclusionLoading_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("expected");
    const QStringList defaults{"png", "jpg", "jpeg", "webp", "zip", "mp4"};
    // Pieces are trimmed, lower-cased and stripped of the leading dot; the empty piece is skipped
    // and the second "png" dropped as a duplicate, which leaves three of five.
    QTest::newRow("junk pieces") << " PNG, .jpg,, png ,Tiff" << QStringList{"png", "jpg", "tiff"};
    QTest::newRow("empty text means absent") << "" << defaults;
    // Separators alone are not the same as an absent value: the result is an empty list, not the
    // defaults.
    QTest::newRow("only separators") << ",,, , ,," << QStringList{};
    QTest::newRow("dots and spaces only") << " . , .. " << QStringList{};
    QStringList twenty, sixteen;
    for (int i = 1; i <= 20; ++i) twenty << QString("e%1").arg(i);
    sixteen = twenty.mid(0, 16);
    QTest::newRow("twenty entries keep the first sixteen") << twenty.join(",") << sixteen;
    QStringList withDuplicates = twenty;
    // The list now starts e1, e2, e3, E1, e4. "E1" equals "e1" once lower-cased and must not use
    // up one of the sixteen places; if it did, the result would end at e15 instead of e16.
    withDuplicates.insert(3, "E1");
    QTest::newRow("duplicates do not count") << withDuplicates.join(",") << sixteen;
  }

  void exclusionLoading() {
    QFETCH(QString, stored);
    QFETCH(QStringList, expected);
    Store(kKeyExcludedExts, stored);
    QStringList got;
    for (const std::string& e : LoadedExclusions()) got << QString::fromStdString(e);
    QCOMPARE(got, expected);
  }

  void removingEveryExclusionBringsDefaultsBack() {
    LoadPreferences(App());
    // Takes the first entry until the call returns false, which it does once the list is empty.
    while (RemoveExclusionEntry(App(), 0)) {
    }
    SavePreferences(App());
    QCOMPARE(Stored().value(kKeyExcludedExts).toString(), QString(""));
    QCOMPARE(LoadedExclusions().size(), size_t(6));
  }

  // The rule behind the rows: trailing slashes are dropped, "Vorlane_Backups" is appended unless
  // the last part already has exactly that name, and the result ends in one slash.
  void backupFolderChoice_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain folder") << "/Volumes/Ext" << "/Volumes/Ext/Vorlane_Backups/";
    QTest::newRow("already named") << "/Volumes/Ext/Vorlane_Backups"
                                   << "/Volumes/Ext/Vorlane_Backups/";
    QTest::newRow("named, trailing slashes") << "/data/Vorlane_Backups//"
                                             << "/data/Vorlane_Backups/";
    // The name is compared with case, so a lower-case folder counts as an ordinary one and gets
    // the backup folder inside it.
    QTest::newRow("name differs in case") << "/data/vorlane_backups"
                                          << "/data/vorlane_backups/Vorlane_Backups/";
    QTest::newRow("root") << "/" << "/Vorlane_Backups/";
    QTest::newRow("cancelled") << "" << "";
  }

  void backupFolderChoice() {
    QFETCH(QString, answer);
    QFETCH(QString, folder);
    QCOMPARE(QString::fromStdString(BackupFolderForChoice(answer.toStdString())), folder);
  }

  // The chooser stores the folder and makes it; a folder that cannot be made is stored anyway.
  void chooserStoresFolderEvenWhenItCannotBeMade() {
    auto app = StartApp();
    const QString base = TestHome() + "/chosen";
    QDir().mkpath(base);
    QString title;
    // Replaces the folder dialog. It captures locals by reference, which works because click()
    // runs the handler before it returns.
    app->window->chooseFolder = [&](const QString& t, const QString&) {
      title = t;
      return base;
    };
    Control<QPushButton>(*app->window, "SelectBackupFolderButton")->click();
    QCOMPARE(title, QString("Select Backup Directory..."));
    const QString expected = base + "/Vorlane_Backups/";
    QCOMPARE(QString::fromStdString(App().backupFolder), expected);
    QCOMPARE(Control<QLabel>(*app->window, "BackupFolderLabel")->toolTip(), expected);
    QCOMPARE(Stored().value(kKeyBackupFolder).toString(), expected);
    QVERIFY(QFileInfo(expected).isDir());

    // A plain file where the folder would go.
    QFile blocker(TestHome() + "/blocked");
    // With a regular file at this path, no directory can be created beneath it.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    app->window->chooseFolder = [&](const QString&, const QString&) { return blocker.fileName(); };
    Control<QPushButton>(*app->window, "SelectBackupFolderButton")->click();
    QCOMPARE(Stored().value(kKeyBackupFolder).toString(),
             blocker.fileName() + "/Vorlane_Backups/");
    // The failure is not reported at this point: no alert appears, although the folder does not
    // exist.
    QVERIFY(app->alerts.shown.empty());

    // A null string is the answer of a cancelled dialog; the folder stored by the previous click
    // must stay.
    app->window->chooseFolder = [](const QString&, const QString&) { return QString(); };
    Control<QPushButton>(*app->window, "SelectBackupFolderButton")->click();
    QCOMPARE(Stored().value(kKeyBackupFolder).toString(),
             blocker.fileName() + "/Vorlane_Backups/");
  }

  void backupCheckboxSaves() {
    auto app = StartApp();
    auto* box = Control<QCheckBox>(*app->window, "BackupCheckbox");
    QVERIFY(box->isChecked());
    // One click turns the default off and saves it; the test makes no SavePreferences call of its
    // own.
    box->click();
    QVERIFY(!App().backupEnabled);
    QCOMPARE(Stored().value(kKeyBackupEnabled).toInt(), 0);
  }

  void addingAndRemovingExclusions() {
    auto app = StartApp();
    MainWindow& w = *app->window;
    auto* field = Control<QLineEdit>(w, "ExclusionField");
    auto* add = Control<QPushButton>(w, "AddExclusionButton");
    auto* list = Control<QListWidget>(w, "ExclusionListView");
    QCOMPARE(list->count(), 6);
    // The dot is added for display only; the stored text has none.
    QCOMPARE(list->item(0)->text(), QString(".png"));

    field->setFocus();
    // Upper case is lowered while typing, before the entry is added.
    QTest::keyClicks(field, ".HEIC");
    QCOMPARE(field->text(), QString(".heic"));
    add->click();
    QCOMPARE(field->text(), QString());
    QCOMPARE(list->count(), 7);
    QCOMPARE(list->item(6)->text(), QString(".heic"));
    QCOMPARE(Stored().value(kKeyExcludedExts).toString(),
             QString("png,jpg,jpeg,webp,zip,mp4,heic"));

    // Typed without the dot this time, yet it matches the entry added as ".heic".
    QTest::keyClicks(field, "heic");
    add->click();
    QCOMPARE(field->text(), QString("heic"));  // already present: the text stays
    QCOMPARE(list->count(), 7);

    // The field still holds "heic", so 4 + 20 characters would make 24; the limit of 14 lets only
    // ten of the new ones in.
    QTest::keyClicks(field, "abcdefghijklmnopqrst");
    QCOMPARE(field->text().size(), 14);

    list->setCurrentRow(1);
    // The buttons follow the selection in the window's pass, not at the moment of selecting, so a
    // pass must run before their state is checked or they are clicked.
    w.RunPass();
    QVERIFY(Control(w, "RemoveExclusionButton")->isEnabled());
    Control<QPushButton>(w, "RemoveExclusionButton")->click();
    QCOMPARE(Stored().value(kKeyExcludedExts).toString(), QString("png,jpeg,webp,zip,mp4,heic"));
    // The selected row goes, even when the focus has moved to another row.
    list->setCurrentRow(3);
    // NoUpdate moves the current row to 0 and leaves row 3 selected. Row 3 is "zip" now that "jpg"
    // is gone, and that is the entry missing below.
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QCOMPARE(list->currentRow(), 0);
    w.RunPass();
    Control<QPushButton>(w, "RemoveExclusionButton")->click();
    QCOMPARE(Stored().value(kKeyExcludedExts).toString(), QString("png,jpeg,webp,mp4,heic"));
    list->clearSelection();
    w.RunPass();
    QVERIFY(!Control(w, "RemoveExclusionButton")->isEnabled());
  }

  void sixteenExclusionsDisableFieldAndAdd() {
    QStringList sixteen;
    // Exactly the maximum, so the controls must already be disabled at 16 and not only beyond it.
    for (int i = 1; i <= 16; ++i) sixteen << QString("x%1").arg(i);
    Store(kKeyExcludedExts, sixteen.join(","));
    auto app = StartApp();
    MainWindow& w = *app->window;
    QVERIFY(!Control(w, "ExclusionField")->isEnabled());
    QVERIFY(!Control(w, "AddExclusionButton")->isEnabled());

    // Reached through the command anyway: the caution message, and nothing added.
    w.AddExclusion();
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    QCOMPARE(app->alerts.shown[0].title, std::string("Error!"));
    QCOMPARE(app->alerts.shown[0].text, std::string("You can exclude a maximum of 16 file types.\n"));
    QVERIFY(app->alerts.shown[0].icon == AlertIcon::Caution);
    QCOMPARE(app->alerts.sounds, std::vector<std::string>({"beep"}));
    QCOMPARE(App().exclusions.size(), size_t(16));

    // Removing one entry leaves 15, and the next pass enables the field and the button again.
    Control<QListWidget>(w, "ExclusionListView")->setCurrentRow(0);
    w.RunPass();
    Control<QPushButton>(w, "RemoveExclusionButton")->click();
    w.RunPass();
    QVERIFY(Control(w, "ExclusionField")->isEnabled());
    QVERIFY(Control(w, "AddExclusionButton")->isEnabled());
  }

  void webLinks() {
    // Nothing here needs encoding, so the address passes through unchanged, "?" and "=" included.
    QCOMPARE(WebLinkUrl("https://example.org/page?a=1").toString(),
             QString("https://example.org/page?a=1"));
    // The space sends the address down the encoding path. There "#" becomes %23 too, so what
    // follows it stays part of the path instead of turning into a fragment.
    QVERIFY(WebLinkUrl("https://example.org/a b").isValid());
    // Once encoding is needed, everything outside the query characters is encoded.
    QCOMPARE(WebLinkUrl("https://example.org/a b#c[1]%").toString(QUrl::FullyEncoded),
             QString("https://example.org/a%20b%23c%5B1%5D%25"));
    QVERIFY(!WebLinkUrl("").isValid());
  }

  void aboutBoxAndDonation() {
    auto app = StartApp();
    // The answer is queued before the box opens. Answers count from 1, so 2 presses "See My Other
    // Apps", which opens the first address.
    app->alerts.answers = {2};
    app->window->AboutAction()->trigger();
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    const auto& about = app->alerts.shown[0];
    QCOMPARE(about.kind, std::string("about"));
    QCOMPARE(about.title, "Vorlane v1.03\n(" + RunningPlatform() + ")");
#if defined(__APPLE__)
    QVERIFY(about.text.rfind("APFS transparent file compression for macOS made with great angst\n\r", 0) == 0);
#else
    // rfind with position 0 can match only at the start, so this checks the opening of the text
    // and leaves the rest free.
    QVERIFY(about.text.rfind("Transparent file compression for Linux (btrfs) made with great angst\n\r", 0) == 0);
#endif
    QCOMPARE(about.buttons, std::vector<std::string>({"Ok", "See My Other Apps"}));
    QCOMPARE(app->alerts.sounds, std::vector<std::string>({"beep"}));
    QCOMPARE(app->openedUrls.size(), size_t(1));
    QCOMPARE(app->openedUrls[0].toString().toStdString(), OtherAppsAddress());

    // Opened addresses are collected in order, so a count that grows by one shows that each action
    // opened exactly one.
    Control<QPushButton>(*app->window, "DonateButton")->click();
    QCOMPARE(app->openedUrls.size(), size_t(2));
    QCOMPARE(app->openedUrls[1].toString().toStdString(), DonationAddress());

    Control<QPushButton>(*app->window, "RevealButton")->click();
    QCOMPARE(app->openedUrls.size(), size_t(3));
    QCOMPARE(app->openedUrls[2], QUrl::fromLocalFile(QString::fromStdString(App().backupFolder)));
  }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output included below must come after it.
VORLANE_APP_TEST(PreferencesTest);
#include "preferences_test.moc"
