/*
 * Drives message boxes from inside their own event loop. A zero-delay timer is queued before the
 * blocking alert call; once the box is open, the timer's code copies what the box shows into a
 * Seen record and then presses a button or key, which lets the call return with its result. The
 * tests compare that result and the record with what the state of the main window calls for. The
 * answer has to be queued first, since the alert call does not return until the box is answered.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "app/common/alerts.h"
#include "app_test_support.h"

using namespace vorlane;

namespace {

// Takes the first visible message box it meets, so the tests keep to one open box at a time. Null
// means that none is on screen yet.
QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Filled while the box is open and read after the alert has returned, when the box can no longer
// be asked. While found is false the other fields hold only their defaults.
struct Seen {
  bool found = false;
  Qt::WindowModality modality = Qt::NonModal;
  bool parentIsWindow = false;
  QStringList buttons;
  QString defaultButton;
  QString text, informative;
};

// Answers the next box once it is open: presses the named button, or a key.
void AnswerNextBox(const QString& action, QWidget* window, Seen* seen) {
  // The captures are copies because this function returns before the lambda runs. The record
  // itself is reached through a copied pointer, so it must live until the box has been answered.
  QTimer::singleShot(0, [=] {
    QMessageBox* box = OpenBox();
    if (!box) {
      AnswerNextBox(action, window, seen);  // not open yet
      return;
    }
    seen->found = true;
    seen->modality = box->windowModality();
    seen->parentIsWindow = window && box->parentWidget() == window;
    seen->text = box->text();
    seen->informative = box->informativeText();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    if (action == "return") {
      QTest::keyClick(box, Qt::Key_Return);
    } else if (action == "escape") {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // The text is matched exactly, capitals included: "Ok" and "OK" name different buttons.
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == action) b->click();
      }
    }
  });
}

}  // namespace

class AlertsTest : public QObject {
  Q_OBJECT
 private slots:
  void sheetAlertResults_data() {
    QTest::addColumn<QString>("windowState");  // "shown", "hidden" or "minimized"
    QTest::addColumn<QString>("button2");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expectedDefault");

    // Results and default buttons count from 1: Yes is 1 and No is 2. An empty button2 leaves Yes
    // alone.
    QTest::newRow("sheet, two buttons, first pressed") << "shown" << "No" << 1 << "Yes" << 1 << "Yes";
    QTest::newRow("sheet, two buttons, second pressed") << "shown" << "No" << 1 << "No" << 2 << "Yes";
    QTest::newRow("sheet, Return takes default 1") << "shown" << "No" << 1 << "return" << 1 << "Yes";
    QTest::newRow("sheet, Return takes default 2") << "shown" << "No" << 2 << "return" << 2 << "No";
    QTest::newRow("sheet, one button") << "shown" << "" << 1 << "Yes" << 1 << "Yes";
    // Escape yields 1 when Yes stands alone, but 2 in the last row, where there is a No to fall
    // back on.
    QTest::newRow("sheet, one button, Escape") << "shown" << "" << 1 << "escape" << 1 << "Yes";
    QTest::newRow("modal, two buttons, second") << "hidden" << "No" << 1 << "No" << 2 << "Yes";
    QTest::newRow("modal, two buttons, first") << "hidden" << "No" << 2 << "Yes" << 1 << "No";
    QTest::newRow("modal, one button") << "hidden" << "" << 1 << "return" << 1 << "Yes";
    QTest::newRow("minimized window: modal") << "minimized" << "No" << 2 << "return" << 2 << "No";
    QTest::newRow("modal, Escape is the second") << "hidden" << "No" << 1 << "escape" << 2 << "Yes";
  }

  void sheetAlertResults() {
    QFETCH(QString, windowState);
    QFETCH(QString, button2);
    QFETCH(int, defaultButton);
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(QString, expectedDefault);

    QWidget window;
    window.resize(300, 200);
    if (windowState == "shown") window.show();
    if (windowState == "minimized") window.showMinimized();
    MessageBoxAlerts alerts;
    alerts.SetMainWindow(&window);

    Seen seen;
    AnswerNextBox(action, &window, &seen);
    const int got = alerts.ShowSheetAlert("Confirmation", "Are you sure?\n", defaultButton, "Yes",
                                          button2.toStdString());
    QVERIFY(seen.found);
    QCOMPARE(got, result);
    QCOMPARE(seen.text, QString("Confirmation"));
    QCOMPARE(seen.informative, QString("Are you sure?\n"));
    QCOMPARE(seen.buttons.size(), button2.isEmpty() ? 1 : 2);
    QCOMPARE(seen.defaultButton, expectedDefault);
    // Only the window on screen gets a sheet; for a hidden or minimized one the box blocks the
    // whole application and does not have the window as its parent.
    const bool sheet = windowState == "shown";
    QCOMPARE(seen.modality, sheet ? Qt::WindowModal : Qt::ApplicationModal);
    QCOMPARE(seen.parentIsWindow, sheet);
  }

  void messageIsApplicationModalWithOneButton() {
    MessageBoxAlerts alerts;
    Seen seen;
    AnswerNextBox("OK", nullptr, &seen);
    alerts.ShowMessage("Error!", "Something failed.\n", AlertIcon::Stop);
    QVERIFY(seen.found);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QCOMPARE(seen.buttons, QStringList({"OK"}));
    QCOMPARE(seen.text, QString("Error!"));
  }

  void aboutBoxSecondButton() {
    MessageBoxAlerts alerts;
    Seen seen;
    AnswerNextBox("See My Other Apps", nullptr, &seen);
    QCOMPARE(alerts.ShowAboutBox("Vorlane v1.03\n(Apple Silicon)", "text", "Ok", "See My Other Apps"),
             2);
    QCOMPARE(seen.defaultButton, QString("Ok"));
  }
};

VORLANE_APP_TEST(AlertsTest);
#include "alerts_test.moc"
