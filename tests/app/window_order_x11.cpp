// The program's windows on a real X server without a window manager (Xvfb): the History window
// and every kind of alert it shows keep their stacking order, and after each alert the History
// window is in front and takes a real click (sent through the XTEST extension).
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <functional>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/history_window/history_window.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "history_rows.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

xcb_connection_t* Connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root; }

// The top-level windows of the screen, bottom first (the X server's stacking order).
std::vector<xcb_window_t> Stacking() {
  std::vector<xcb_window_t> order;
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(Connection(), xcb_query_tree(Connection(), Root()), nullptr);
  if (!tree) return order;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  order.assign(children, children + xcb_query_tree_children_length(tree));
  free(tree);
  return order;
}

// Where a window stands in the stacking order (higher is nearer the user), -1 when not found.
int Level(const QWidget* window) {
  const std::vector<xcb_window_t> order = Stacking();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == static_cast<xcb_window_t>(window->winId())) return static_cast<int>(i);
  }
  return -1;
}

// A click of the real pointer at a point of the screen: the server delivers it to whatever
// window is on top there.
void ClickOnScreen(QPoint global) {
  xcb_connection_t* c = Connection();
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, Root(),
                      static_cast<int16_t>(global.x()), static_cast<int16_t>(global.y()), 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c);
}

QPoint RowOnScreen(QTableView* list, int row) {
  const QRect cell = list->visualRect(list->model()->index(row, 1));
  return list->viewport()->mapToGlobal(cell.center());
}

int SelectedRow(QTableView* list) {
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Once the next modal window of type Box is up: `check` tells whether it stands where it
// should (kept in *result), then the window is closed whatever the answer.
template <typename Box>
void WhenShown(std::function<bool(Box*)> check, int* result) {
  *result = -1;
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, check, result] {
    auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    QTest::qWait(50);  // mapped and stacked by the server
    *result = check(box) ? 1 : 0;
    box->reject();
  });
  poll->start(20);
}

class WindowOrderTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> main_;
  MessageBoxAlerts alerts_;

  HistoryWindow* History() { return OpenedHistoryWindow(); }

  // The History window above every other window of the program and taking a real click on a
  // row. (Without a window manager no window is told it is active.)
  void ExpectHistoryInFrontAndUsable(int row) {
    HistoryWindow* history = History();
    QTRY_VERIFY(Level(history) > Level(main_.get()));
    for (QWidget* other : QApplication::topLevelWidgets()) {
      if (other != history && other->isVisible()) QVERIFY(Level(other) < Level(history));
    }
    ClickOnScreen(RowOnScreen(history->List(), row));
    QTRY_COMPARE(SelectedRow(history->List()), row);
  }

  // Each alert the History window can show, one after another, inside its own event loop.
  void RunScenario() {
    HistoryWindow* history = History();
    QVERIFY(history);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QTableView* list = history->List();
    auto* rollback = history->findChild<QPushButton*>("RollbackButton");
    auto* exportCsv = history->findChild<QPushButton*>("ExportCsvButton");
    ExpectHistoryInFrontAndUsable(1);

    // A refusal ("Error!" message) for a Failed row.
    ClickOnScreen(RowOnScreen(list, 0));
    QTRY_COMPARE(SelectedRow(list), 0);
    int inOrder = -1;
    WhenShown<QMessageBox>(
        [&](QMessageBox* box) {
          return box->text() == "Error!" && Level(box) > Level(history) &&
                 Level(history) > Level(main_.get());
        },
        &inOrder);
    rollback->click();
    QCOMPARE(inOrder, 1);
    ExpectHistoryInFrontAndUsable(2);

    // The save dialog of the export, cancelled.
    WhenShown<QFileDialog>(
        [&](QFileDialog* dialog) {
          return Level(dialog) > Level(history) && Level(history) > Level(main_.get());
        },
        &inOrder);
    history->chooseSavePath = ChooseSavePathWithDialog;
    exportCsv->click();
    QCOMPARE(inOrder, 1);
    ExpectHistoryInFrontAndUsable(1);

    // A finished export ("Export Complete!" sheet).
    const QString csv = TestHome() + "/order.csv";
    history->chooseSavePath = [csv](const QString&, const QString&, const QString&) { return csv; };
    WhenShown<QMessageBox>(
        [&](QMessageBox* box) {
          return box->text() == "Export Complete!" && Level(box) > Level(history) &&
                 Level(history) > Level(main_.get());
        },
        &inOrder);
    exportCsv->click();
    QCOMPARE(inOrder, 1);
    ExpectHistoryInFrontAndUsable(2);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(Connection(), "runs on the xcb platform only (tests/app/run_on_xvfb.sh)");
    main_ = StartUp(App(), alerts_);
    QVERIFY(main_);
    alerts_.SetMainWindow(main_.get());
    QVERIFY(EmptyHistory());
    // Failed rows: a rollback of any of them is refused with an alert.
    QVERIFY(AddHistoryRows({{"a.txt", "txt", "Failed", 5000, 5000, 0.0},
                            {"b.txt", "txt", "Failed", 5000, 5000, 0.0},
                            {"c.txt", "txt", "Failed", 5000, 5000, 0.0}}));
    main_->show();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
  }

  void historyWindowStaysInFrontOfItsAlerts() {
    bool done = false;
    QTimer::singleShot(0, [&] {
      RunScenario();
      done = true;
      if (HistoryWindow* history = History()) {
        history->findChild<QPushButton*>("HistoryCloseButton")->click();
      }
    });
    OpenHistoryWindow(*main_, App(), alerts_);
    QVERIFY(done);
  }

  void cleanupTestCase() {
    main_.reset();
    EmptyHistory();
  }
};

}  // namespace

VORLANE_APP_TEST(WindowOrderTest);
#include "window_order_x11.moc"
