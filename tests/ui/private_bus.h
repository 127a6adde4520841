#pragma once

#include <QString>

// A D-Bus session bus of the test's own, with no service files, so nothing
// on it is started on demand and the desktop's real services never answer.
// Started once per test program, before the code under test first uses the
// session bus: DBUS_SESSION_BUS_ADDRESS then points at it.
namespace tovik::testing {

class PrivateSessionBus {
public:
    // Starts the daemon; false when dbus-daemon cannot be run.
    static bool start();
    static void stop();
    // Its address; empty while none runs.
    static QString address();
};

}  // namespace tovik::testing
