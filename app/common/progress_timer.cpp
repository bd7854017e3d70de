/*
 * Wraps a single QObject timer whose id doubles as the running flag, with 0 meaning none.
 */
#include "app/common/progress_timer.h"

#include <QTimerEvent>

namespace vorlane {

namespace {
constexpr int kProgressPeriodMs = 150;
}

ProgressTimer::~ProgressTimer() { Remove(); }

void ProgressTimer::Add() {
  // Without this the old id would be overwritten and its timer would run on.
  Remove();
  timerId_ = startTimer(kProgressPeriodMs);
}

void ProgressTimer::Remove() {
  if (timerId_ != 0) killTimer(timerId_);
  timerId_ = 0;
}

void ProgressTimer::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timerId_ && timerId_ != 0) emit tick();
}

}  // namespace vorlane
