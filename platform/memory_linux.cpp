#include "platform/memory.h"

#include <malloc.h>

void ReturnLargeBlocksToTheSystem() {
  // A fixed threshold also ends glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}
