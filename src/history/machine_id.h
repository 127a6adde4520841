#pragma once

#include <string>

namespace tovik::history {

// The id the system keeps for this machine, as it stores it, or empty when
// there is none. Only ever hashed, never written anywhere.
std::string systemMachineId();

}  // namespace tovik::history
