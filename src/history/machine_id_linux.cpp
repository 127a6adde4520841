#include "history/machine_id.h"

#include <fstream>

namespace tovik::history {

// systemd's /etc/machine-id, or D-Bus's copy where systemd is absent.
std::string systemMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
            if (!id.empty()) return id;
        }
    }
    return {};
}

}  // namespace tovik::history
