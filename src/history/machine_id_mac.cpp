#include "history/machine_id.h"

#include <unistd.h>
#include <uuid/uuid.h>

namespace tovik::history {

// The hardware UUID the kernel reports.
std::string systemMachineId() {
    uuid_t id;
    struct timespec wait = {1, 0};
    if (gethostuuid(id, &wait) != 0) return {};
    uuid_string_t text;
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace tovik::history
