#include "app/workers/worker_events.h"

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
