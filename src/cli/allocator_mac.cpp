#include "cli/allocator.h"

namespace tovik::cli {

// The system's allocator has no such step to skip.
void tuneAllocatorForOneRun() {}

}  // namespace tovik::cli
