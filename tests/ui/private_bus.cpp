/*
 * Runs a separate dbus-daemon for the tests and points this process's session bus variable at it.
 * Starting writes a config file, launches the daemon and reads back its address and pid, which
 * stopping uses to end it. This state is file-wide, so all instances share one bus.
 */
#include "private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovik::testing {

namespace {

QString config;
QString busAddress;
int daemonPid = 0;

}  // namespace

bool PrivateSessionBus::start() {
    if (!busAddress.isEmpty()) return true;
    // The process id keeps test programs running at the same time from overwriting each other's
    // config.
    config = QDir::temp().filePath(QStringLiteral("tovik-bus-%1.conf").arg(::getpid()));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    // With --fork the launched process exits while the daemon lives on, so pclose does not wait
    // for the bus to end.
    const std::string command =
        "dbus-daemon --config-file=" + config.toStdString() + " --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* daemon = ::popen(command.c_str(), "r");
    if (daemon == nullptr) return false;
    char address[512] = {0};
    char pid[32] = {0};
    if (std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon)) {
        busAddress = QString::fromLatin1(address).trimmed();
        daemonPid = std::atoi(pid);
    }
    ::pclose(daemon);
    if (busAddress.isEmpty()) return false;
    // The connection the code under test takes is made on first use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toLatin1());
    return true;
}

void PrivateSessionBus::stop() {
    // A pid of 0 would signal the test's own process group, hence the check.
    if (daemonPid > 0) ::kill(daemonPid, SIGTERM);
    daemonPid = 0;
    busAddress.clear();
    if (!config.isEmpty()) QFile::remove(config);
}

QString PrivateSessionBus::address() {
    return busAddress;
}

}  // namespace tovik::testing
