// The two sizes of an item, apart from item.h so that the measuring walk, which item.cpp uses,
// can name them without including item.h back.
#pragma once

#include <cstdint>

namespace vorlane {

struct ItemSizes {
  int64_t logicalBytes = 0;
  int64_t physicalBytes = 0;
};

}  // namespace vorlane
