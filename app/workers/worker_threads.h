// Starting a worker: the busy rule and the one detached worker thread. At most one worker runs
// at a time; the main thread marks the program busy before the thread exists and the worker
// clears the mark just before its final event.
#pragma once

#include <pthread.h>

#include <functional>

#include "app/state/app_state.h"

namespace vorlane {

// Under workerStateLock: workerBusy = true and workerKind = kind. The caller has seen the program
// idle (under the same lock) and has since started nothing else.
void MarkWorkerBusy(AppState& state, int kind);

// Under workerStateLock: workerBusy, workerKind, workerThread and cancelRequested cleared (a
// cancel request belongs to the batch that ran). A worker's last step before its final event;
// also a failed start.
void ClearWorkerState(AppState& state);

// A worker's last two steps: the worker state cleared, then its final event posted.
void FinishWorker(AppState& state, int finalEvent);

// Creates the detached worker thread (1 MiB stack) running `procedure`. True when creation
// returned a handle: the thread counts as started, whether or not it still runs, and the handle
// is in workerThread. False when no thread could be created: workerThread, workerBusy and
// workerKind are cleared again and the caller reports the failure.
bool StartWorkerThread(AppState& state, std::function<void()> procedure);

// A walk over dropped items for the window (kWorkerInspect): marks the program busy and runs
// `walk` on the worker thread, which then posts `doneEvent` with `row`. The busy mark stays until
// the main thread has handled that event and calls EndWindowWalk, so that no command (a second
// drop) can replace the walk's job before its result is taken. False when no thread could be
// created; the program is then idle again.
bool StartWindowWalk(AppState& state, std::function<void()> walk, int doneEvent, int row);
void EndWindowWalk(AppState& state);

// Until a started worker has returned from its procedure (shutdown).
void WaitForWorkerToEnd(AppState& state);

// How worker threads are created (pthread_create's form); null puts pthread_create back. Lets a
// test make thread creation fail.
using WorkerThreadCreator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void SetWorkerThreadCreator(WorkerThreadCreator creator);

}  // namespace vorlane
