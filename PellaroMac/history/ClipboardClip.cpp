/*
 * Converts clip kinds and sync states to and from their raw text, and derives from a clip's fields
 * what is displayed, searched, previewed and compared. The raw text of a kind does double duty:
 * fromRawValue finds a kind by it, and the fingerprint starts with it. Most clip fields are
 * optional, and an absent one leads to a fallback, an empty result or a skipped part, not to an
 * error.
 */
#include "history/ClipboardClip.h"

#include "platform/Crypto.h"
#include "platform/DesktopEntry.h"
#include "platform/ImageDecoding.h"
#include "platform/MimeTypes.h"
#include "platform/UriReference.h"

#include <QCoreApplication>

namespace {

// Must equal the context spelled out in the QT_TRANSLATE_NOOP lines: those only mark the text for
// extraction, and the lookup happens later in tr, under this name.
constexpr const char* kContext = "ClipboardClip";
constexpr const char* kTextTitle = QT_TRANSLATE_NOOP("ClipboardClip", "Text");
constexpr const char* kLinkTitle = QT_TRANSLATE_NOOP("ClipboardClip", "Link");
constexpr const char* kImageTitle = QT_TRANSLATE_NOOP("ClipboardClip", "Image");
constexpr const char* kFileTitle = QT_TRANSLATE_NOOP("ClipboardClip", "File");
constexpr const char* kUnnamedImage = QT_TRANSLATE_NOOP("ClipboardClip", "Clipboard image");
// Same text and context as kFileTitle, so the two share one translation.
constexpr const char* kUnnamedFile = QT_TRANSLATE_NOOP("ClipboardClip", "File");

// Changing one of these makes the old text unknown to fromRawValue and also changes the
// fingerprint of every clip of that kind.
constexpr QLatin1StringView kKindText("text");
constexpr QLatin1StringView kKindLink("link");
constexpr QLatin1StringView kKindImage("image");
constexpr QLatin1StringView kKindFile("file");

constexpr QLatin1StringView kStatePending("pending");
constexpr QLatin1StringView kStateSynced("synced");
constexpr QLatin1StringView kStateRemote("remote");
constexpr QLatin1StringView kStateLocalOnly("localOnly");

// Entries must be lower case, because kindForText lowers the scheme it found before comparing.
constexpr std::array<QLatin1StringView, 4> kLinkSchemes{QLatin1StringView("http"), QLatin1StringView("https"),
                                                        QLatin1StringView("mailto"),
                                                        QLatin1StringView("tel")};

QString tr(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

namespace ClipboardClipKinds {

QString rawValue(ClipboardClipKind kind) {
    switch (kind) {
    case ClipboardClipKind::text:
        return kKindText;
    case ClipboardClipKind::link:
        return kKindLink;
    case ClipboardClipKind::image:
        return kKindImage;
    case ClipboardClipKind::file:
        return kKindFile;
    }
    // Reached only by a value outside the enumeration. Leaving out a default label lets compilers
    // warn when a new kind is not handled.
    return {};
}

std::optional<ClipboardClipKind> fromRawValue(const QString& rawValue) {
    for (const ClipboardClipKind kind : allCases) {
        // Qualified because the parameter hides the function of the same name. The match is exact
        // and case-sensitive, so "Text" or an empty string gives nullopt.
        if (ClipboardClipKinds::rawValue(kind) == rawValue)
            return kind;
    }
    return std::nullopt;
}

QString title(ClipboardClipKind kind) {
    switch (kind) {
    case ClipboardClipKind::text:
        return tr(kTextTitle);
    case ClipboardClipKind::link:
        return tr(kLinkTitle);
    case ClipboardClipKind::image:
        return tr(kImageTitle);
    case ClipboardClipKind::file:
        return tr(kFileTitle);
    }
    return {};
}

} // namespace ClipboardClipKinds

namespace ClipboardSyncStates {

QString rawValue(ClipboardSyncState state) {
    switch (state) {
    case ClipboardSyncState::pending:
        return kStatePending;
    case ClipboardSyncState::synced:
        return kStateSynced;
    case ClipboardSyncState::remote:
        return kStateRemote;
    case ClipboardSyncState::localOnly:
        return kStateLocalOnly;
    }
    return {};
}

std::optional<ClipboardSyncState> fromRawValue(const QString& rawValue) {
    // The states are listed by hand: a new one must be added here as well as in rawValue, or it
    // could be written but not read back.
    for (const ClipboardSyncState state : {ClipboardSyncState::pending, ClipboardSyncState::synced,
                                           ClipboardSyncState::remote, ClipboardSyncState::localOnly}) {
        if (ClipboardSyncStates::rawValue(state) == rawValue)
            return state;
    }
    return std::nullopt;
}

} // namespace ClipboardSyncStates

QString ClipboardClip::displayText() const {
    switch (kind) {
    case ClipboardClipKind::text:
    case ClipboardClipKind::link:
        return text.value_or(QString());
    case ClipboardClipKind::image:
        return fileName ? *fileName : tr(kUnnamedImage);
    case ClipboardClipKind::file:
        return fileName ? *fileName : tr(kUnnamedFile);
    }
    return {};
}

QString ClipboardClip::searchText() const {
    // Only absent values drop out: an empty one still holds its place between two spaces.
    QStringList parts;
    for (const std::optional<QString>& part : {text, fileName, sourceAppName}) {
        if (part)
            parts.append(*part);
    }
    // The device is added even when empty. Text "note", no file name, an empty application name
    // and device "desk" give "note", two spaces, "desk".
    parts.append(sourceDevice);
    return parts.join(u' ');
}

bool ClipboardClip::hasImageMimeType() const {
    return MimeTypes::isImage(mimeType);
}

bool ClipboardClip::showsImage() const {
    // A file clip with an image MIME type counts too, so a copied picture file gets a preview like
    // a copied image.
    return kind == ClipboardClipKind::image || hasImageMimeType();
}

QImage ClipboardClip::previewImage() const {
    if (!showsImage() || !data)
        return QImage();
    // Decodes the bytes on each call and keeps no result, so a caller that draws often should hold
    // on to the image.
    return ImageDecoding::decode(*data);
}

QIcon ClipboardClip::sourceAppIcon() const {
    if (!sourceBundleID)
        return QIcon();
    const std::optional<DesktopEntry> entry = DesktopEntry::find(*sourceBundleID);
    // A null icon covers both an unknown source and one without a desktop entry; choosing a
    // generic icon is left to the caller.
    return entry ? entry->icon() : QIcon();
}

// The same content must give the same value on each call, as clips are recognised as already held
// by it. The order of the parts is therefore fixed: swapping two would change the value and stop
// matches with fingerprints made before. As the kind goes in first, equal text held as text and as
// link gets different values.
QString ClipboardClip::fingerprintFor(ClipboardClipKind kind, const std::optional<QString>& text,
                                      const std::optional<QByteArray>& data,
                                      const std::optional<QString>& fileName) {
    Crypto::Sha256 hash;
    hash.add(ClipboardClipKinds::rawValue(kind).toUtf8());
    if (text)
        hash.add(text->toUtf8());
    if (data)
        hash.add(*data);
    if (fileName)
        hash.add(fileName->toUtf8());
    // The 32 bytes of the digest become 64 lower-case hexadecimal characters.
    return hexString(hash.finish()).join(QString());
}

ClipboardClipKind ClipboardClip::kindForText(const QString& text) {
    // QString::trimmed strips exactly the characters QChar::isSpace knows: the Unicode white space
    // and line breaks, U+0085 and U+2028/U+2029 included.
    const std::optional<UriReference> reference = UriReference::parse(text.trimmed());
    // A relative reference can parse well and still have no scheme: a single word such as
    // "Meeting" stays text.
    if (!reference || !reference->scheme)
        return ClipboardClipKind::text;
    const QString scheme = reference->scheme->toLower();
    // "MAILTO:someone" is a link after lowering, while "ftp:something" has a scheme outside the
    // list and stays text.
    for (const QLatin1StringView linkScheme : kLinkSchemes) {
        if (scheme == linkScheme)
            return ClipboardClipKind::link;
    }
    return ClipboardClipKind::text;
}

QStringList ClipboardClip::hexString(const QByteArray& digest) {
    // Every reload fingerprints what it opens: no number formatting per byte.
    const QByteArray hex = digest.toHex();
    QStringList bytes;
    bytes.reserve(digest.size());
    // The hexadecimal form has two characters per byte, so steps of two end exactly at its size:
    // bytes 0A FF give "0aff", then "0a" and "ff". An empty digest gives an empty list.
    for (qsizetype index = 0; index < hex.size(); index += 2)
        bytes.append(QString::fromLatin1(hex.constData() + index, 2));
    return bytes;
}
