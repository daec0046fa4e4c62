/*
 * Chooses a display name for the machine by falling through three sources: the pretty name in a
 * machine-info file, the system host name, then a fixed text. The file is read line by line, and
 * the value of a matching line goes through a small unquoting state machine. Nothing is cached, so
 * a changed file counts from the next call.
 */
#include "platform/DeviceName.h"

#include <QFile>
#include <QSysInfo>

namespace {

constexpr QLatin1StringView kPrettyHostNameKey("PRETTY_HOSTNAME");
// machine-info is a few lines; a larger file is not read.
constexpr qint64 kMaximumFileSize = 64 * 1024;

// The shell-style value of one line: quotes removed; backslash escapes inside double quotes and
// outside quotes; nothing escaped inside single quotes.
QString unquoted(QStringView value) {
    // A null quote means outside quotes; otherwise it holds the character that will close the
    // current run. The text "a\"b"'c\d' gives a"bc\d: the escape works in the double-quoted run,
    // while the single-quoted run keeps its backslash.
    QString result;
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quote == u'\'') {
            if (c == u'\'')
                quote = QChar();
            else
                result.append(c);
        } else if (c == u'\\' && i + 1 < value.size()) {
            // Skips past the escaped character, so an escaped quote neither opens nor closes a
            // run. A backslash at the very end has nothing to escape and is kept as text.
            result.append(value[++i]);
        } else if (quote == u'"') {
            if (c == u'"')
                quote = QChar();
            else
                result.append(c);
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else {
            result.append(c);
        }
    }
    return result;
}

} // namespace

std::optional<QString> DeviceName::prettyHostName(const QString& machineInfoFile) {
    QFile file(machineInfoFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize)
        return std::nullopt;
    const QString contents = QString::fromUtf8(file.read(kMaximumFileSize));
    std::optional<QString> name;
    for (const QStringView rawLine : QStringView(contents).split(u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // The key must match exactly, so a line with a space before the equals sign is passed
        // over.
        if (equals <= 0 || line.left(equals) != kPrettyHostNameKey)
            continue;
        // As in a shell, the last assignment wins.
        name = unquoted(line.mid(equals + 1)).trimmed();
    }
    // Because the last assignment wins, a blank one after a filled one gives none.
    if (!name || name->isEmpty())
        return std::nullopt;
    return name;
}

QString DeviceName::current(const QString& machineInfoFile) {
    if (const std::optional<QString> pretty = prettyHostName(machineInfoFile))
        return *pretty;
    return hostName();
}

QString DeviceName::hostName() {
    const QString name = QSysInfo::machineHostName().trimmed();
    return name.isEmpty() ? QString::fromLatin1(fallbackName) : name;
}
