#pragma once

#include "records/records.h"

// A fixed, made-up working day for screenshots; only the dates come from the
// clock.
namespace tovik::demo {

Day demoDay();
Statement demoStatement();

}  // namespace tovik::demo
