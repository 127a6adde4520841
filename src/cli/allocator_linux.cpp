#include "cli/allocator.h"

#include <malloc.h>

namespace tovik::cli {

void tuneAllocatorForOneRun() {
    // glibc makes each thread's heap readable and writable up to this much
    // at once when it creates it, instead of in steps as it fills; only the
    // pages touched take memory. 64 MB is the largest such heap.
    mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace tovik::cli
