#pragma once

#include "module/ui_module.h"

namespace tovik::app {

// Runs what the executable asked the module for, on the calling thread, and
// returns the process exit status. A null request is rejected with 1.
int run(const module::UiRequest* request);

}  // namespace tovik::app
