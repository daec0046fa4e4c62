/*
 * Splits, joins and compares paths, mostly as plain text. The component and extension helpers
 * never touch the disk, while resolving links and testing for existence do. Comparisons
 * standardize both sides first, which makes relative paths depend on the current directory.
 */
#include "platform/FilePath.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace FilePath {

namespace {

QString withoutTrailingSlashes(const QString& path) {
    qsizetype end = path.size();
    // Stops at one character, so "/" and "//" both come out as "/" rather than empty.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

} // namespace

QString standardized(const QString& path) {
    if (path.isEmpty())
        return {};
    // ".." is removed by text alone: "/a/link/../b" becomes "/a/b" even when the link points
    // elsewhere.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString appending(const QString& folder, const QString& component) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + component;
    return folder + QLatin1Char('/') + component;
}

QString lastComponent(const QString& path) {
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString deletingLastComponent(const QString& path) {
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

QString deletingExtension(const QString& name) {
    const QString suffix = extension(name);
    // The extra one is the dot: "a.tar.gz" has 8 characters and the suffix 2, so the first 5
    // remain, "a.tar".
    return suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
}

bool existsWithoutFollowingLinks(const QString& path) {
    struct stat status {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString abbreviatingHome(const QString& path) {
    const QString home = withoutTrailingSlashes(Paths::home());
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // Cutting at the home folder's length keeps the slash: with home "/home/u", "/home/u/x"
    // becomes "~/x".
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

bool liesInside(const QString& path, const QString& folder) {
    const QString cleanFolder = standardized(folder);
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". Root already ends in one,
    // and "//" would match no clean path.
    const QString prefix = cleanFolder == QLatin1String("/") ? cleanFolder : cleanFolder + QLatin1Char('/');
    const QString cleanPath = standardized(path);
    return cleanPath.size() > prefix.size() && cleanPath.startsWith(prefix);
}

QString resolved(const QString& path) {
    QString existing = standardized(path);
    QString rest;
    // Moves missing components into rest until the remaining path resolves. If /l links to /d and
    // x is missing, "/l/x/y" collects "y", then "x/y", and gives "/d/x/y". A dangling link does
    // not resolve either, so its name is kept as written.
    while (!existing.isEmpty()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : appending(canonical, rest);
        const QString parent = deletingLastComponent(existing);
        // Root is its own parent, so this ends the climb.
        if (parent == existing)
            break;
        rest = rest.isEmpty() ? lastComponent(existing) : lastComponent(existing) + QLatin1Char('/') + rest;
        existing = parent;
    }
    return standardized(path);
}

} // namespace FilePath
