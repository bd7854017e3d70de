/*
 * Asks glibc to return free heap pages to the system; without glibc, does nothing.
 */
#include "app/memory_relief.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorlane {

void GiveMemoryBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vorlane
