// The custom events a worker posts to the main loop. One registered event type carries the
// event's identifier and, for QueueRowChanged, the row index.
#pragma once

#include <QEvent>

#include <functional>
#include <utility>
#include <vector>

class QObject;

namespace vorlane {

inline constexpr int kSingleCompressDone = 66736;
inline constexpr int kRestoreDone = 66737;
inline constexpr int kQueueRowChanged = 66738;
inline constexpr int kBatchDone = 66739;
// A walk single mode runs on the worker thread has ended; the row is the step.
inline constexpr int kInspectionStepDone = 66740;
inline constexpr int kDroppedItemStep = 0;    // the inspection of a dropped item
inline constexpr int kCompressCheckStep = 1;  // the check of a shown folder at Compress
// The items of a queue drop have been measured.
inline constexpr int kQueueDropMeasured = 66741;

class WorkerEvent : public QEvent {
 public:
  WorkerEvent(int identifier, int row);
  static QEvent::Type RegisteredType();
  int identifier;
  int row;
};

// Who answers the workers' events. Every controller that starts work on the worker thread adds
// itself; an event is offered to them newest first, and the first that recognises it as the
// result of its own work takes it. A window that starts work while it is open (the History
// window) is thus asked before the main window's modes.
class WorkerEventReceivers {
 public:
  // True when the event was the receiver's own and has been handled.
  using Receiver = std::function<bool(int identifier, int row)>;

  // Returns the key that removes the receiver again.
  int Add(Receiver receiver);
  void Remove(int key);
  // False when no receiver took the event.
  bool Deliver(int identifier, int row) const;

 private:
  std::vector<std::pair<int, Receiver>> receivers_;
  int nextKey_ = 0;
};

// The object that receives the workers' events (the main window while it exists); null stops
// delivery. ClearWorkerEventReceiver clears it only while it is still `receiver`.
void SetWorkerEventReceiver(QObject* receiver);
void ClearWorkerEventReceiver(QObject* receiver);

// Posts a worker's event to the receiver: safe from any thread, never blocks.
void PostWorkerEvent(int identifier, int row);

}  // namespace vorlane
