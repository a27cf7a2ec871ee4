// The desktop portal's open-file interface on a test bus: it records what it was asked and answers
// through the Response signal of the request object, whose path follows from the caller's name and
// token.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QTimer>

namespace testfiles {

class FakePortal : public QDBusVirtualObject {
public:
    uint code = 0;
    bool respondFirst = false; // the answer before the method's reply, as a quick portal may send it
    QStringList files, windows;
    QList<bool> asks;

    // Registers the portal's object and name on the connection.
    bool Register(QDBusConnection bus)
    {
        return bus.registerVirtualObject("/org/freedesktop/portal/desktop", this) &&
               bus.registerService("org.freedesktop.portal.Desktop");
    }
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override
    {
        if (call.interface() != "org.freedesktop.portal.OpenURI" || call.member() != "OpenFile" ||
            call.arguments().size() != 3)
            return false;
        const QList<QVariant> args = call.arguments();
        const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(args[1]);
        const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
        windows << args[0].toString();
        files << QFileInfo(QString("/proc/self/fd/%1").arg(fd.fileDescriptor())).symLinkTarget();
        asks << options.value("ask").toBool();
        QString sender = call.service().mid(1);
        sender.replace('.', '_');
        const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        QDBusConnection bus = connection;
        const uint answer = code;
        auto respond = [bus, path, answer]() mutable {
            QDBusMessage s = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            s << answer << QVariantMap();
            bus.send(s);
        };
        if (respondFirst)
            respond();
        else
            QTimer::singleShot(20, respond);
        return connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    }
};

} // namespace testfiles
