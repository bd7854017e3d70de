#include "app/workers/worker_threads.h"

#include <atomic>
#include <memory>

#include "app/state/worker_events.h"

namespace vorlane {

namespace {

constexpr size_t kWorkerStackBytes = 1024 * 1024;

std::atomic<WorkerThreadCreator> threadCreator{nullptr};

struct WorkerLaunch {
  AppState* state;
  std::function<void()> procedure;
};

void* RunWorker(void* argument) {
  std::unique_ptr<WorkerLaunch> launch(static_cast<WorkerLaunch*>(argument));
  launch->procedure();
  // The very last step, so that shutdown can wait for a detached thread.
  AppState& state = *launch->state;
  launch.reset();
  std::lock_guard<std::mutex> lock(state.workerEndMutex);
  state.workerRunning.store(false);
  state.workerEnded.notify_all();
  return nullptr;
}

}  // namespace

void MarkWorkerBusy(AppState& state, int kind) {
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  state.workerBusy = true;
  state.workerKind = kind;
}

void ClearWorkerState(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  state.workerBusy = false;
  state.workerKind = kWorkerNone;
  state.hasWorkerThread = false;
  state.workerThread = pthread_t{};
  state.cancelRequested = false;
}

void FinishWorker(AppState& state, int finalEvent) {
  ClearWorkerState(state);
  PostWorkerEvent(finalEvent, -1);
}

bool StartWorkerThread(AppState& state, std::function<void()> procedure) {
  auto* launch = new WorkerLaunch{&state, std::move(procedure)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  WorkerThreadCreator create = threadCreator.load();
  if (!create) create = pthread_create;

  state.workerRunning.store(true);
  pthread_t handle{};
  bool started;
  {
    // Held until the handle is stored, so that the worker's own clearing of workerThread comes
    // after it, however fast the worker is.
    std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
    started = create(&handle, &attributes, RunWorker, launch) == 0;
    if (started) {
      state.hasWorkerThread = true;
      state.workerThread = handle;
    }
  }
  pthread_attr_destroy(&attributes);
  if (!started) {
    delete launch;
    state.workerRunning.store(false);
    ClearWorkerState(state);
  }
  return started;
}

bool StartWindowWalk(AppState& state, std::function<void()> walk, int doneEvent, int row) {
  MarkWorkerBusy(state, kWorkerInspect);
  return StartWorkerThread(state, [walk = std::move(walk), doneEvent, row] {
    walk();
    PostWorkerEvent(doneEvent, row);
  });
}

void EndWindowWalk(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  if (state.workerKind == kWorkerInspect) ClearWorkerState(state);
}

void WaitForWorkerToEnd(AppState& state) {
  std::unique_lock<std::mutex> lock(state.workerEndMutex);
  state.workerEnded.wait(lock, [&] { return !state.workerRunning.load(); });
}

void SetWorkerThreadCreator(WorkerThreadCreator creator) { threadCreator.store(creator); }

}  // namespace vorlane
