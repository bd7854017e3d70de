#include "app/state/worker_events.h"

#include <QCoreApplication>

#include <atomic>

namespace vorlane {

namespace {
std::atomic<QObject*> workerEventReceiver{nullptr};
}

WorkerEvent::WorkerEvent(int identifier, int row)
    : QEvent(RegisteredType()), identifier(identifier), row(row) {}

QEvent::Type WorkerEvent::RegisteredType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

int WorkerEventReceivers::Add(Receiver receiver) {
  receivers_.emplace_back(++nextKey_, std::move(receiver));
  return nextKey_;
}

void WorkerEventReceivers::Remove(int key) {
  std::erase_if(receivers_, [key](const auto& entry) { return entry.first == key; });
}

bool WorkerEventReceivers::Deliver(int identifier, int row) const {
  // A copy: a receiver may add or remove receivers while it handles the event.
  const auto receivers = receivers_;
  for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
    if (it->second(identifier, row)) return true;
  }
  return false;
}

void SetWorkerEventReceiver(QObject* receiver) { workerEventReceiver.store(receiver); }

void ClearWorkerEventReceiver(QObject* receiver) {
  workerEventReceiver.compare_exchange_strong(receiver, nullptr);
}

void PostWorkerEvent(int identifier, int row) {
  if (QObject* receiver = workerEventReceiver.load()) {
    QCoreApplication::postEvent(receiver, new WorkerEvent(identifier, row));
  }
}

}  // namespace vorlane
