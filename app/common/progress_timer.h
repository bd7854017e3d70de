// The progress timer of a running worker: every 150 ms it asks for the progress display to be
// refreshed. Added when a worker starts, removed by the worker's final event (or a failed start).
#pragma once

#include <QObject>

namespace vorlane {

class ProgressTimer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ProgressTimer() override;

  // Adding restarts the period; removing a removed timer does nothing.
  void Add();
  void Remove();
  bool IsActive() const { return timerId_ != 0; }

 signals:
  void tick();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  int timerId_ = 0;
};

}  // namespace vorlane
