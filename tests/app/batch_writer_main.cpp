// One batch of queue mode in a process of its own, for the tests that kill it half way: the real
// batch worker compresses the named files in order (no backups) and records each in the history
// at the given path.
//   vorlane_batch_writer <history.db> <file>...
#include <cstdio>

#include "app/state/app_state.h"
#include "app/state/status_texts.h"
#include "app/workers/batch_compress_worker.h"
#include "engine/paths.h"
#include "history/history_store.h"

using namespace vorlane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <history.db> <file>...\n", argv[0]);
    return 2;
  }
  if (OpenHistoryStoreAt(argv[1]).outcome != HistoryOpenReport::Outcome::Opened) return 1;
  AppState& state = App();
  for (int i = 2; i < argc; ++i) {
    QueueEntry row;
    row.path = argv[i];
    row.name = FileNameOf(row.path);
    row.creationDate = "Unknown";
    row.typeLabel = PathExtension(row.path);
    row.eligible = true;
    row.originalSize = 1;
    row.status = kStatusQueued;
    state.queue.push_back(row);
  }
  BatchCompressWorker(state, state.batchJob);
  CloseHistoryStore();
  return 0;
}
