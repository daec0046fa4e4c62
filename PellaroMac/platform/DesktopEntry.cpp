/*
 * Finds desktop entry files in the applications folders and parses each into a DesktopEntry.
 * searchFolders() sets the order of precedence, and find() and all() walk it, handing files to
 * load() and passing over those it refuses. load() bounds and decodes the file, then keeps the
 * known keys of the first [Desktop Entry] group. Hidden and NoDisplay are only recorded, so
 * callers must filter on them. Nothing is cached: each lookup reads the environment and the files
 * again.
 */
#include "platform/DesktopEntry.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace {

constexpr QLatin1StringView kGroup("[Desktop Entry]");
constexpr QLatin1StringView kSuffix(".desktop");
constexpr QLatin1StringView kApplication("Application");
constexpr QLatin1StringView kTrue("true");
// Desktop entries are a few kilobytes; anything far larger is not one and is not read.
constexpr qint64 kMaximumFileSize = 1024 * 1024;

// The escapes that string values of desktop entries may carry.
constexpr std::array<std::pair<char16_t, char16_t>, 5> kEscapes{
    {{u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}}};

// Works in one pass from the left, so an escaped backslash is used up before the next character is
// seen: two backslashes and an n give a backslash and an n, not a line break. A lone backslash at
// the end is kept.
QString unescaped(QStringView value) {
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value[++i];
        const auto escape = std::find_if(kEscapes.begin(), kEscapes.end(),
                                         [next](const auto& pair) { return pair.first == next.unicode(); });
        if (escape != kEscapes.end()) {
            result.append(QChar(escape->second));
        } else {
            // Unknown escapes (such as those of Exec's own quoting) are kept for whoever reads the value.
            result.append(c);
            result.append(next);
        }
    }
    return result;
}

bool isSingleComponent(const QString& id) {
    return !id.isEmpty() && !id.startsWith(u'.') && !id.contains(u'/') && !id.contains(QChar(u'\0'));
}

// Only the last ".desktop" is cut, so "/a/org.example.Editor.desktop" gives "org.example.Editor".
// A name without the suffix is used whole.
QString idOf(const QString& filePath) {
    const QString fileName = QFileInfo(filePath).fileName();
    return fileName.endsWith(kSuffix) ? fileName.chopped(kSuffix.size()) : fileName;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString& filePath, const QString& localeName) {
    // The names to look for, best first: Name[de_DE], then Name[de]; Name itself comes last.
    const QString locale = localeName.isEmpty() ? QLocale().name() : localeName;
    const QString language = locale.section(u'_', 0, 0);
    QStringList localizedKeys{QStringLiteral("Name[%1]").arg(locale)};
    if (language != locale)
        localizedKeys.append(QStringLiteral("Name[%1]").arg(language));
    // Lower ranks are better. For de_DE, Name[de_DE] is 0, Name[de] is 1 and Name is 2, so the
    // start value of 3 loses to each of them. For a locale without a country there are two ranks
    // and the start value is 2.
    qsizetype nameRank = localizedKeys.size() + 1;

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize)
        return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check, or reports no
    // true size, is still caught.
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (bytes.size() > kMaximumFileSize)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the file count as an error instead of being
    // held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString contents = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;

    DesktopEntry entry;
    entry.id = idOf(filePath);
    entry.filePath = filePath;
    bool inGroup = false;
    bool sawGroup = false;
    std::optional<QString> type;
    for (const QStringView rawLine : QStringView(contents).split(u'\n')) {
        // Trimming also removes the carriage return of files with Windows line ends.
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Only the first [Desktop Entry] group counts; a repeated one belongs to no entry.
            inGroup = !sawGroup && line == kGroup;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // The first equals sign splits the line, so "Exec=env A=b app" keeps "env A=b app" as its
        // value. Lines without one, or with nothing before it, are skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = unescaped(line.mid(equals + 1).trimmed());
        if (key == u"Type") {
            type = value;
        } else if (key == u"Name" || key.startsWith(u"Name[")) {
            const qsizetype rank = key == u"Name" ? localizedKeys.size() : localizedKeys.indexOf(key);
            // Names in other languages have rank -1 and are ignored. The strict comparison makes
            // the result independent of the order in the file, and the first of two equal keys
            // wins; for the other keys the last one does.
            if (rank >= 0 && rank < nameRank) {
                entry.name = value;
                nameRank = rank;
            }
        } else if (key == u"Icon") {
            entry.iconName = value;
        } else if (key == u"StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == u"Exec") {
            entry.exec = value;
        } else if (key == u"Hidden") {
            // Only the exact word "true" sets the flag; "True" or "1" leaves it false.
            entry.hidden = value == kTrue;
        } else if (key == u"NoDisplay") {
            entry.noDisplay = value == kTrue;
        }
    }
    // A missing Type is accepted, but one such as Link or Directory is refused. A missing Name is
    // no reason to refuse, so the name may be empty.
    if (!sawGroup || (type && *type != kApplication))
        return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::find(const QString& id) {
    // The identifier often comes from other applications' windows: it must never reach outside
    // the folders below.
    if (!isSingleComponent(id))
        return std::nullopt;
    const QString fileName = id + kSuffix;
    for (const QString& folder : searchFolders()) {
        const QString path = folder + u'/' + fileName;
        if (!QFileInfo(path).isFile())
            continue;
        // A file that load() refuses does not end the search; a usable one of the same name in a
        // later folder is still found.
        if (std::optional<DesktopEntry> entry = load(path))
            return entry;
    }
    return std::nullopt;
}

QList<DesktopEntry> DesktopEntry::all() {
    QList<DesktopEntry> entries;
    QSet<QString> seen;
    for (const QString& folder : searchFolders()) {
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.desktop")},
                                                               QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& info : files) {
            const QString id = idOf(info.filePath());
            if (seen.contains(id))
                continue;
            if (std::optional<DesktopEntry> entry = load(info.filePath())) {
                // Marked only once the entry has loaded, so a broken file does not hide a good one
                // in a later folder. find() settles the same case alike.
                seen.insert(id);
                entries.append(*entry);
            }
        }
    }
    return entries;
}

// The order matters: for an identifier present in several folders, the earliest usable file wins,
// which lets the user's own entries override the system's.
QStringList DesktopEntry::searchFolders() {
    const QString applications = QStringLiteral("/applications");
    QStringList folders{Paths::dataHome() + applications};

    QStringList dataDirs;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are to be ignored, as for the other XDG variables.
        if (QDir::isAbsolutePath(dir))
            dataDirs.append(QDir::cleanPath(dir));
    }
    // The defaults also apply when the variable is set but holds no absolute path.
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString& dir : dataDirs)
        folders.append(dir + applications);

    folders.append(Paths::dataHome() + QStringLiteral("/flatpak/exports/share/applications"));
    folders.append(QStringLiteral("/var/lib/flatpak/exports/share/applications"));
    // Keeps the first of equal folders, so the precedence is unchanged when XDG_DATA_DIRS already
    // lists a Flatpak folder.
    folders.removeDuplicates();
    return folders;
}

QIcon DesktopEntry::icon() const {
    if (iconName.isEmpty())
        return QIcon();
    // A path to a missing file gives a null icon, so a caller can test isNull() and choose a
    // replacement.
    if (QDir::isAbsolutePath(iconName))
        return QFileInfo(iconName).isFile() ? QIcon(iconName) : QIcon();
    return QIcon::fromTheme(iconName);
}
