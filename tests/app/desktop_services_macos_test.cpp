// The desktop services on a Mac: item icons from the workspace, the settings in the bundle
// identifier's preference domain (so that the reset's removal of that domain takes them), and
// the relaunch of a program that is not inside a bundle.
#include <CoreFoundation/CoreFoundation.h>

#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

#include "app/platform/desktop_services.h"
#include "app_test_support.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {

class DesktopServicesMacTest : public QObject {
  Q_OBJECT

 private slots:
  void itemIconsComeFromTheWorkspace() {
    TempDir dir;
    QVERIFY(WriteFile(dir / "notes.txt", "text"));
    QVERIFY(MakeDirs(dir / "Folder"));
    for (const auto& [path, isFolder] : {std::pair{dir / "notes.txt", false},
                                         std::pair{dir / "Folder", true}}) {
      const QImage image = desktop::ItemIconImage(path, isFolder, 144);
      QVERIFY2(!image.isNull(), path.c_str());
      QCOMPARE(image.size(), QSize(144, 144));
      int opaque = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
      }
      QVERIFY2(opaque > 144 * 144 / 4, path.c_str());     // something was drawn
      QVERIFY2(qAlpha(image.pixel(0, 0)) == 0, path.c_str());  // on a transparent ground
    }
  }

  void settingsLiveInTheBundleIdentifiersDomain() {
    {
      QSettings settings("Vorlane", "Vorlane");
      settings.setValue("VorlaneProbe", 7);
      settings.sync();
    }
    CFPreferencesAppSynchronize(CFSTR(VORLANE_BUNDLE_ID));
    CFPropertyListRef value = CFPreferencesCopyAppValue(CFSTR("VorlaneProbe"), CFSTR(VORLANE_BUNDLE_ID));
    QVERIFY(value != nullptr);
    int number = 0;
    QVERIFY(CFGetTypeID(value) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number));
    QCOMPARE(number, 7);
    CFRelease(value);
    QSettings("Vorlane", "Vorlane").remove("VorlaneProbe");
  }

  void aProgramOutsideABundleRelaunchesItself() {
    const desktop::ProgramToStart target = desktop::ProgramToRelaunch();
    QCOMPARE(target.path, QCoreApplication::applicationFilePath());
    QVERIFY(!target.throughOpenCommand);
  }
};

VORLANE_APP_TEST(DesktopServicesMacTest);

}  // namespace vorlane::test

#include "desktop_services_macos_test.moc"
