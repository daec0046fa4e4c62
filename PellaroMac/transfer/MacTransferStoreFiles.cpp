/*
 * Decides where message files lie, what they are called and how they are deleted. Ids and names
 * from other devices pass through sanitizedID and cleanedFileName before they become parts of a
 * path, and lengths are counted in UTF-8 bytes because the file system's limit is in bytes.
 * storedFileURL gives each message a folder of its own, and removeStoredFile relies on that layout
 * when it deletes the folder around a file.
 */
#include "transfer/MacTransferStore.h"

#include "platform/FilePath.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room kept below the longest name for " (n)" when a numbered variant is needed.
constexpr qsizetype numberedVariantRoom = 10;

// For example, "é" (U+00E9) takes 2 bytes and "€" (U+20AC) takes 3.
qsizetype utf8Length(char32_t codePoint) {
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

// The longest start of the text whose UTF-8 form fits in the bytes, cut between code points.
QString truncatedToUtf8(const QString& text, qsizetype maximumBytes) {
    qsizetype bytes = 0;
    QString result;
    for (const char32_t codePoint : text.toUcs4()) {
        // With 4 bytes allowed, "a€€" counts 1, 4, then 7, so "a€" is returned.
        bytes += utf8Length(codePoint);
        if (bytes > maximumBytes)
            break;
        result.append(QString::fromUcs4(&codePoint, 1));
    }
    return result;
}

// The base, then the suffix (" (2)" or empty), then the extension, shortened in the base so the
// whole stays within maximumBytes of UTF-8.
QString fittedName(const QString& base, const QString& suffix, const QString& extension,
                   qsizetype maximumBytes) {
    // For 255 bytes, suffix " (2)" and extension "pdf", the tail " (2).pdf" takes 8 bytes and
    // leaves 247 for the base.
    const QString tail = extension.isEmpty() ? suffix : suffix + QLatin1Char('.') + extension;
    const qsizetype tailBytes = tail.toUtf8().size();
    // No room is left for the base, so the whole name is cut from its end; the number stands
    // before the extension and is the last part to suffer.
    if (tailBytes >= maximumBytes)
        return truncatedToUtf8(base + tail, maximumBytes);
    return truncatedToUtf8(base, maximumBytes - tailBytes) + tail;
}

} // namespace

QString MacTransferStore::sanitizedID(const QString& id) {
    QString result;
    result.reserve(id.size());
    for (const char32_t codePoint : id.toUcs4()) {
        // Dots and slashes become "_", so "../a" turns into "___a" and cannot climb out of the
        // files folder. An empty id stays empty.
        if (codePoint == U'-' || QChar::isLetterOrNumber(codePoint))
            result.append(QString::fromUcs4(&codePoint, 1));
        else
            result.append(QLatin1Char('_'));
    }
    return result;
}

QString MacTransferStore::cleanedFileName(const QString& name) {
    QString cleaned = FilePath::lastComponent(name);
    for (QChar& character : cleaned) {
        // A NUL would end the native path early.
        if (character == QLatin1Char('/') || character == QLatin1Char(':') || character == QChar(u'\0'))
            character = QLatin1Char('-');
    }
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return fallbackFileName;
    // A name over 255 bytes is cut to 245, extension included; one of 246 to 255 bytes stays as it
    // is and is shortened only if it needs a number.
    if (cleaned.toUtf8().size() > maximumFileNameBytes) {
        cleaned = fittedName(FilePath::deletingExtension(cleaned), {}, FilePath::extension(cleaned),
                             maximumFileNameBytes - numberedVariantRoom);
    }
    return cleaned;
}

QUrl MacTransferStore::storedFileURL(const QString& messageID, const QString& fileName) const {
    const QString folder = sanitizedID(messageID);
    QString path = m_filesDirectory.toLocalFile();
    // With an empty id the file lies directly in the files folder, a case removeStoredFile treats
    // separately.
    if (!folder.isEmpty())
        path = FilePath::appending(path, folder);
    return QUrl::fromLocalFile(FilePath::appending(path, cleanedFileName(fileName)));
}

QUrl MacTransferStore::uniqueDestinationURL(const QUrl& folder, const QString& fileName) {
    const QString name = cleanedFileName(fileName);
    const QString folderPath = folder.toLocalFile();
    const QString candidate = FilePath::appending(folderPath, name);
    if (!FilePath::existsWithoutFollowingLinks(candidate))
        return QUrl::fromLocalFile(candidate);
    const QString base = FilePath::deletingExtension(name);
    const QString extension = FilePath::extension(name);
    for (qint64 number = 2;; ++number) {
        const QString suffix = QStringLiteral(" (%1)").arg(number);
        // Each try starts again from the unnumbered base, so suffixes never pile up, and a longer
        // number takes its room from the base.
        const QString numbered =
            FilePath::appending(folderPath, fittedName(base, suffix, extension, maximumFileNameBytes));
        if (!FilePath::existsWithoutFollowingLinks(numbered))
            return QUrl::fromLocalFile(numbered);
    }
}

void MacTransferStore::removeStoredFile(const std::optional<QUrl>& url) {
    if (!url)
        return;
    const QString files = m_filesDirectory.toLocalFile();
    const QString path = FilePath::standardized(url->toLocalFile());
    // This compares the paths as written; links are dealt with further down, before a folder is
    // deleted.
    if (!FilePath::liesInside(path, files))
        return;
    const QString folder = FilePath::deletingLastComponent(path);
    struct stat status {};
    if (folder == files) {
        // A copy without a folder of its own: the file goes alone, never "Files" itself.
        const QByteArray native = QFile::encodeName(path);
        // lstat looks at the entry itself, so a link is removed and not its target. A missing file
        // passes silently, and a directory is left alone.
        if (::lstat(native.constData(), &status) == 0 &&
            (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) && ::unlink(native.constData()) != 0)
            qCWarning(logTransfer) << "Could not delete a stored file:" << qt_error_string(errno);
        return;
    }
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::lstat(nativeFolder.constData(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode)) {
        // A link in place of a message folder: the link goes, never what it points at.
        ::unlink(nativeFolder.constData());
        return;
    }
    // The folder may still be reached through a link higher up, so its resolved place must also
    // lie inside the resolved files folder before anything is deleted recursively.
    if (!S_ISDIR(status.st_mode) ||
        !FilePath::liesInside(FilePath::resolved(folder), FilePath::resolved(files)))
        return;
    if (!QDir(folder).removeRecursively())
        qCWarning(logTransfer) << "Could not delete the stored folder of a message";
}
