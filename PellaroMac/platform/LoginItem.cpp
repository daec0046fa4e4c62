/*
 * Manages the desktop entry that starts the program at login. The file itself is the only record
 * of the setting: status() reads it afresh on each call, registerItem() writes it whole and
 * unregisterItem() removes it, so changes made outside the program are seen. Failures to write or
 * remove are thrown as LoginItemError, whose text is translated when the error is built.
 */
#include "platform/LoginItem.h"

#include "platform/DesktopEntry.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace {

constexpr char kContext[] = "LoginItem";
constexpr QLatin1StringView kAutostartFolder("autostart");

} // namespace

// m_what is built from m_kind, so m_kind must stay declared before it in the class.
LoginItemError::LoginItemError(Kind kind) : m_kind(kind), m_what(localizedDescription().toStdString()) {}

QString LoginItemError::localizedDescription() const {
    switch (m_kind) {
    case Kind::registerFailed:
        return QCoreApplication::translate(kContext, "Pellaro could not be set to open at login.");
    case Kind::unregisterFailed:
        return QCoreApplication::translate(kContext, "Pellaro could not be kept from opening at login.");
    }
    return {};
}

LoginItem::LoginItem(QString entryPath, QString executablePath)
    : m_entryPath(std::move(entryPath)), m_executablePath(std::move(executablePath)) {
    // applicationFilePath() needs the application object, so with no path given, construct this
    // only after that object exists.
    if (m_executablePath.isEmpty())
        m_executablePath = QCoreApplication::applicationFilePath();
}

QString LoginItem::defaultEntryPath() {
    return Paths::configHome() + u'/' + kAutostartFolder + u'/' + entryFileName;
}

LoginItem::Status LoginItem::status() const {
    // isFile() follows links, so a link whose target is gone counts as not registered.
    if (!QFileInfo(m_entryPath).isFile())
        return Status::notRegistered;
    const std::optional<DesktopEntry> entry = DesktopEntry::load(m_entryPath);
    // An entry the session cannot read does not start anything.
    if (!entry || entry->hidden)
        return Status::disabled;
    return Status::enabled;
}

void LoginItem::registerItem() {
    const QString folder = QFileInfo(m_entryPath).path();
    // The folder is made first, as a new account may have no autostart folder yet.
    if (!QDir().mkpath(folder) || !Paths::writePrivateFileAtomically(m_entryPath, entryContents()))
        throw LoginItemError(LoginItemError::Kind::registerFailed);
}

void LoginItem::unregisterItem() {
    const QFileInfo info(m_entryPath);
    // exists() is false for a link with a missing target; the isSymLink() test lets such a link be
    // removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    if (!QFile::remove(m_entryPath))
        throw LoginItemError(LoginItemError::Kind::unregisterFailed);
}

QByteArray LoginItem::entryContents() const {
    QString contents;
    contents += QStringLiteral("[Desktop Entry]\n");
    contents += QStringLiteral("Type=Application\n");
    contents += QStringLiteral("Version=1.0\n");
    contents += QStringLiteral("Name=Pellaro\n");
    contents += QStringLiteral("Exec=") + execArgument(m_executablePath) + u'\n';
    contents += QStringLiteral("Terminal=false\n");
    return contents.toUtf8();
}

QString LoginItem::execArgument(const QString& argument) {
    // Inside double quotes, the four characters that keep a meaning take a backslash; a percent sign
    // would start a field code and is doubled.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // Then the escapes of every string value of the file.
    QString escaped;
    // This pass must follow the quoting, so that the backslashes added there are doubled as well:
    // /a$b becomes "/a\$b" and then "/a\\$b", and one backslash in the path ends up as four.
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
