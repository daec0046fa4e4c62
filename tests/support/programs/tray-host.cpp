// A stand-in for a desktop panel's tray: it owns org.kde.StatusNotifierWatcher on the session bus, so
// Qt applications started after it export their tray item and its menu over D-Bus, and it presses
// menu items through com.canonical.dbusmenu as a panel does when the user clicks one.
//
//   pellaro-test-tray-host
//
// Prints "ready" once it owns the watcher's name and "item SERVICE" when a tray item registers.
// Reads commands from standard input, one a line: "labels" (answers "labels L1|L2|…" with the
// labels of the last item's menu), "click LABEL" (sends the item's menu entry with that label the
// "clicked" event; answers "clicked ID", or "missing" when no entry has it). It ends when standard
// input closes.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {

void answer(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

struct MenuEntry {
    int id = 0;
    QString label;
};

// One node of a GetLayout answer, (ia{sv}av), with every node under it.
void collect(const QDBusArgument& argument, QList<MenuEntry>& entries) {
    argument.beginStructure();
    int id = 0;
    QVariantMap properties;
    argument >> id >> properties;
    entries.append({id, properties.value(QStringLiteral("label")).toString()});
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        collect(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

class StatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return m_items; }

    // The bus name and object path of the item that registered last.
    QString itemService;
    QString itemPath;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // Items name either their bus name (their object then sits at the usual path) or their path.
        if (service.startsWith(QLatin1Char('/'))) {
            itemService = message.service();
            itemPath = service;
        } else {
            itemService = service;
            itemPath = QStringLiteral("/StatusNotifierItem");
        }
        m_items.append(itemService + itemPath);
        Q_EMIT StatusNotifierItemRegistered(itemService + itemPath);
        answer("item " + itemService.toUtf8());
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

namespace {

QList<MenuEntry> menuEntries(const StatusNotifierWatcher& watcher, QString& menuPath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage get = QDBusMessage::createMethodCall(watcher.itemService, watcher.itemPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << itemInterface << QStringLiteral("Menu");
    const QDBusMessage reply = bus.call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    menuPath = value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path()
                                                   : qdbus_cast<QDBusObjectPath>(value).path();
    QDBusInterface menu(watcher.itemService, menuPath, menuInterface, bus);
    menu.call(QStringLiteral("AboutToShow"), 0);
    const QDBusMessage layout = menu.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
        return {};
    QList<MenuEntry> entries;
    collect(layout.arguments().at(1).value<QDBusArgument>(), entries);
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    StatusNotifierWatcher watcher;
    if (!bus.registerObject(watcherPath, &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                QDBusConnection::ExportAllSignals) ||
        !bus.registerService(watcherService)) {
        answer("failed " + bus.lastError().message().toUtf8());
        return 1;
    }
    answer("ready");

    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, count);
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(input.left(end).trimmed());
            input.remove(0, end + 1);
            QString menuPath;
            if (command == QLatin1StringView("labels")) {
                QStringList labels;
                for (const MenuEntry& entry : menuEntries(watcher, menuPath))
                    labels.append(entry.label);
                answer("labels " + labels.join(QLatin1Char('|')).toUtf8());
            } else if (command.startsWith(QLatin1StringView("click "))) {
                const QString label = command.sliced(6);
                const QList<MenuEntry> entries = menuEntries(watcher, menuPath);
                const auto found = std::find_if(entries.cbegin(), entries.cend(),
                                                [&](const MenuEntry& entry) { return entry.label == label; });
                if (found == entries.cend()) {
                    answer("missing");
                    continue;
                }
                QDBusInterface menu(watcher.itemService, menuPath, menuInterface, bus);
                menu.call(QStringLiteral("Event"), found->id, QStringLiteral("clicked"),
                          QVariant::fromValue(QDBusVariant(QVariant(0))),
                          static_cast<uint>(QDateTime::currentSecsSinceEpoch()));
                answer("clicked " + QByteArray::number(found->id));
            }
        }
    });
    return application.exec();
}

#include "tray-host.moc"
