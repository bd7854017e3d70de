#include "engine/shared_data.h"

#include <fcntl.h>

#include "engine/base/tree_walk.h"

namespace vorlane {

namespace {

void Add(SharedData& total, const platform::DataSharing& sharing) {
  if (sharing.sharedBytes <= 0) return;
  ++total.files;
  if (sharing.Whole()) ++total.wholeFiles;
  total.bytes += sharing.sharedBytes;
}

std::string Files(int64_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

}  // namespace

SharedData FindSharedDataAt(int folderFd, const char* name) {
  SharedData total;
  platform::DataSharing sharing;
  if (platform::ReadDataSharing(folderFd, name, &sharing)) Add(total, sharing);
  return total;
}

SharedData FindSharedData(const std::string& item) {
  SharedData total;
  std::string error;
  WalkTree(
      item, false,
      [&](const TreeNode& node) {
        if (!node.sameMount) return WalkStep::SkipChildren;
        platform::DataSharing sharing;
        if (S_ISREG(node.st.st_mode) && node.st.st_size > 0 &&
            platform::ReadDataSharing(node.parentFd, node.name, &sharing))
          Add(total, sharing);
        return WalkStep::Continue;
      },
      &error);
  return total;
}

std::string SharedDataNote(const SharedDataTally& tally) {
  if (tally.filesCompressed > 0) return SharedDataNote(tally.filesCompressed, SharedDataFate::Compressed);
  const int64_t left = tally.filesLeft + tally.filesPartlyLeft;
  return left > 0 ? SharedDataNote(left, SharedDataFate::Left) : std::string();
}

std::string SharedDataNote(int64_t files, SharedDataFate fate) {
  std::string note = Files(files) + (files == 1 ? " shares" : " share") +
                     " data with a snapshot or another file";
  switch (fate) {
    case SharedDataFate::Left: return note + "; that data was left as it was";
    case SharedDataFate::WouldBeLeft: return note + "; that data would be left as it is";
    case SharedDataFate::Compressed:
      return note + ": its space is freed only once those are removed";
    case SharedDataFate::AddsSpace: return note + ": restoring uses more space";
  }
  return note;
}

}  // namespace vorlane
