// A session bus of the test's own: a dbus-daemon started with a configuration that activates no
// service, so nothing of the machine's desktop answers on it.
#pragma once

#include "support/Files.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <string>

namespace testfiles {

// Keeps a dbus-daemon child process running for the life of the object and hands out Qt
// connections to it. The constructor writes the configuration into a temporary folder, starts the
// daemon and takes the address it prints. A failure on the way throws nothing but leaves the
// address empty, so check Running() before connecting. The destructor drops the connections before
// it stops the process.
class PrivateBus {
public:
    PrivateBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return;
        const std::string config = tmp_.path("bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << tmp_.dir.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        // Without forking the daemon stays the direct child of QProcess, so terminate() reaches
        // it. The address goes to standard output, which QProcess captures.
        daemon_.start("dbus-daemon", {"--config-file=" + QString::fromStdString(config), "--nofork",
                                      "--nopidfile", "--print-address=1"});
        if (!daemon_.waitForStarted(10000))
            return;
        // The line may arrive in pieces, so this waits for a complete one; a timeout or the
        // daemon's exit also ends the loop.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections in a process-wide table by name; dropping them frees the names for
        // a later bus.
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Running() const { return !address_.isEmpty(); }
    QString Address() const { return address_; }
    // A connection of its own to the bus, closed with the bus.
    QDBusConnection Connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared before the daemon, so the folder with its configuration and socket is destroyed
    // after it.
    TempDir tmp_{"bus"};
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

} // namespace testfiles
