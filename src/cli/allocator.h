#pragma once

namespace tovik::cli {

// Tunes the memory allocator for one extraction that runs on every core and
// then exits (the text and JSON commands; never the tray application, which
// lives on and should give memory back). On Linux each worker thread's heap
// otherwise grows page by page, every step a call that takes the process's
// address-space lock, and the workers queued on it.
void tuneAllocatorForOneRun();

}  // namespace tovik::cli
