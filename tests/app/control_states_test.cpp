/*
 * Checks the rules that turn a snapshot of the window's situation into the visible and enabled
 * flags of its controls. Small builders make a snapshot for single or queue mode, and a table
 * pairs each one with the flags expected for it. Qt Test calls rules_data first and then runs
 * rules once per row, so a new case needs only a new row. No window is opened and no application
 * state is read here: ComputeControlStates gets the snapshot alone.
 */
#include <QtTest>

#include "app/main/control_states.h"
#include "app_test_support.h"

using vorlane::ComputeControlStates;
using vorlane::ControlStates;
using vorlane::PassSnapshot;

// Qt's meta-type system must know both types for addColumn and QFETCH to carry them; the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(PassSnapshot)
Q_DECLARE_METATYPE(ControlStates)

namespace {

PassSnapshot Single(bool busy, bool loaded, bool canCompress, bool canRevert) {
  PassSnapshot s;
  s.busy = busy;
  s.itemLoaded = loaded;
  s.canCompress = canCompress;
  s.canRevert = canRevert;
  return s;
}

// A batch counts as running only when busy is set and kind is 3, so Queue(true, 3, 2, 2) is busy
// without a batch.
PassSnapshot Queue(bool busy, int rows, int queued, int kind = 0, bool cancel = false) {
  PassSnapshot s;
  s.queueMode = true;
  s.busy = busy;
  s.kind = kind;
  s.queueRows = rows;
  s.queuedRows = queued;
  s.batchRunning = busy && kind == 3;
  s.cancelRequested = cancel;
  return s;
}

// Fields in order: settings, revertVisible, cancelVisible, cancelEnabled, compress, revert, clear,
// removeExclusion, exclusionInput.
ControlStates States(bool settings, bool revertVisible, bool cancelVisible, bool cancelEnabled,
                     bool compress, bool revert, bool clear, bool remove, bool input) {
  // Filled by position: as all nine are bool, a changed field order in ControlStates would still
  // compile and shift the expectations.
  return {settings, revertVisible, cancelVisible, cancelEnabled, compress, revert, clear, remove,
          input};
}

}  // namespace

class ControlStatesTest : public QObject {
  Q_OBJECT
 private slots:
  void rules_data() {
    QTest::addColumn<PassSnapshot>("snapshot");
    QTest::addColumn<ControlStates>("expected");

    QTest::newRow("single idle, nothing loaded")
        << Single(false, false, false, false)
        << States(true, true, false, true, false, false, false, false, true);
    QTest::newRow("single idle, compressible item")
        << Single(false, true, true, false)
        << States(true, true, false, true, true, false, true, false, true);
    QTest::newRow("single idle, compressed item with backup")
        << Single(false, true, false, true)
        << States(true, true, false, true, false, true, true, false, true);
    // The item could be compressed, so busy alone accounts for Compress being off.
    QTest::newRow("single busy: every setting, compress and clear off")
        << Single(true, true, true, false)
        << States(false, true, false, true, false, false, false, false, false);

    QTest::newRow("queue empty")
        << Queue(false, 0, 0) << States(true, true, false, true, false, false, false, false, true);
    // Two rows with none queued: Clear needs rows, while Compress needs a queued one.
    QTest::newRow("queue with only skipped rows")
        << Queue(false, 2, 0) << States(true, true, false, true, false, false, true, false, true);
    QTest::newRow("queue ready")
        << Queue(false, 3, 2) << States(true, true, false, true, true, false, true, false, true);
    QTest::newRow("batch running: cancel replaces revert")
        << Queue(true, 3, 2, 3) << States(false, false, true, true, false, false, false, false, false);
    QTest::newRow("batch running, cancel pressed: cancel stays visible, disabled")
        << Queue(true, 3, 2, 3, true)
        << States(false, false, true, false, false, false, false, false, false);
    QTest::newRow("queue mode while a restore runs is no batch")
        << Queue(true, 3, 2, 2) << States(false, true, false, true, false, false, false, false, false);

    PassSnapshot selected = Single(false, false, false, false);
    selected.exclusionSelected = true;
    QTest::newRow("exclusion selected")
        << selected << States(true, true, false, true, false, false, false, true, true);
    // Copied from the row above, so that only busy differs.
    PassSnapshot selectedBusy = selected;
    selectedBusy.busy = true;
    QTest::newRow("exclusion selected while busy")
        << selectedBusy << States(false, true, false, true, false, false, false, false, false);
    PassSnapshot full = Single(false, false, false, false);
    full.exclusionsFull = true;
    QTest::newRow("sixteen exclusions: field and Add off")
        << full << States(true, true, false, true, false, false, false, false, false);
  }

  void rules() {
    QFETCH(PassSnapshot, snapshot);
    QFETCH(ControlStates, expected);
    // Compared field by field so that a failure names the flag. The first mismatch ends the row,
    // and a field added to ControlStates goes unchecked until it has a line here.
    const ControlStates got = ComputeControlStates(snapshot);
    QCOMPARE(got.settingsEnabled, expected.settingsEnabled);
    QCOMPARE(got.revertVisible, expected.revertVisible);
    QCOMPARE(got.cancelVisible, expected.cancelVisible);
    QCOMPARE(got.cancelEnabled, expected.cancelEnabled);
    QCOMPARE(got.compressEnabled, expected.compressEnabled);
    QCOMPARE(got.revertEnabled, expected.revertEnabled);
    QCOMPARE(got.clearEnabled, expected.clearEnabled);
    QCOMPARE(got.removeExclusionEnabled, expected.removeExclusionEnabled);
    QCOMPARE(got.exclusionInputEnabled, expected.exclusionInputEnabled);
  }
};

// Runs during static initialisation, so the factory is in the registry before main walks it.
VORLANE_APP_TEST(ControlStatesTest);
#include "control_states_test.moc"
