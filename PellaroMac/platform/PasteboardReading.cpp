#include "platform/Pasteboard.h"

#include "platform/ImageDecoding.h"
#include "platform/Log.h"
#include "platform/MimeTypes.h"
#include "platform/X11SelectionReader.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>

// Reading one change of the clipboard: from another X client over the reader's own connection, or
// from Qt's clipboard data while the selection is ours (or the Qt platform is not xcb).

namespace {

// Targets of the selection protocol itself; they describe no content.
const QList<QByteArray> protocolTargets{"TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                        "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
// X's names of plain text, best first; all of them read as text/plain.
const QList<QByteArray> textTargets{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING",
                                    "TEXT"};
// Text in encodings we do not read; listed as text all the same, as Qt lists them.
const QList<QByteArray> otherTextTargets{"COMPOUND_TEXT"};
// Drawables are no data that leaves the X server.
const QList<QByteArray> drawableTargets{"PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP"};

constexpr char droppedChangeLog[] = "Dropped a clipboard change: its owner (%1) did not answer within %2 ms";

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

qsizetype Pasteboard::SizeLimits::forType(const QString& type) const {
    if (type == stringType)
        return text;
    if (MimeTypes::isImage(type))
        return image;
    if (type == fileURLType || type == fileManagerCopyType)
        return fileList;
    return other;
}

struct Pasteboard::Reading::State {
    SizeLimits limits;
    QDeadlineTimer deadline;
    QStringList types;
    // Values read so far, and types that read as absent.
    QHash<QString, std::optional<QByteArray>> values;
    bool timedOut = false;
    bool superseded = false;
    quint64 ownership = 0;

    // Qt's data, while the selection is ours or there is no X reader.
    QPointer<const QMimeData> mime;
    bool fromQt = false;

    // Over X: the reader and, per type, the targets that carry it, best first.
    X11SelectionReader* reader = nullptr;
    QHash<QString, QList<QByteArray>> targets;

    std::optional<QByteArray> read(const QString& type);
    std::optional<QByteArray> readOverX(const QString& type);
    void noteTimeOut();
    // Whether what was just read came from the owner the reading began with.
    bool stillCurrent();
};

void Pasteboard::Reading::State::noteTimeOut() {
    if (timedOut)
        return;
    timedOut = true;
    qCWarning(logApplication).noquote() << QString::fromLatin1(droppedChangeLog)
                                               .arg(reader->ownerDescription())
                                               .arg(readDeadlineMilliseconds);
}

bool Pasteboard::Reading::State::stillCurrent() {
    if (!superseded && ownership != 0 && reader->heardOwnership() != ownership)
        superseded = true;
    return !superseded;
}

std::optional<QByteArray> Pasteboard::Reading::State::readOverX(const QString& type) {
    const qsizetype limit = limits.forType(type);
    for (const QByteArray& target : targets.value(type)) {
        if (timedOut || superseded)
            return std::nullopt;
        const X11SelectionReader::Result result = reader->read(target, limit, deadline);
        if (!stillCurrent())
            return std::nullopt;
        switch (result.outcome) {
        case X11SelectionReader::Outcome::value:
            if (type != stringType)
                return result.data;
            // Text comes as UTF-8 whatever target carried it; Latin-1 only where X says so.
            if (result.type == "STRING")
                return QString::fromLatin1(result.data).toUtf8();
            if (result.type == "COMPOUND_TEXT")
                continue;
            return result.data;
        case X11SelectionReader::Outcome::timedOut:
            noteTimeOut();
            return std::nullopt;
        case X11SelectionReader::Outcome::tooLarge:
            // The same content under another name is just as large.
            return std::nullopt;
        case X11SelectionReader::Outcome::absent:
        case X11SelectionReader::Outcome::failed:
            break;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> Pasteboard::Reading::State::read(const QString& type) {
    if (const auto found = values.constFind(type); found != values.constEnd())
        return *found;
    std::optional<QByteArray> value;
    if (timedOut || superseded) {
        value = std::nullopt;
    } else if (fromQt) {
        if (mime && mime->hasFormat(type)) {
            QByteArray bytes = mime->data(type);
            if (bytes.size() <= limits.forType(type))
                value = std::move(bytes);
        }
    } else if (types.contains(type)) {
        value = readOverX(type);
    }
    values.insert(type, value);
    return value;
}

Pasteboard::Reading Pasteboard::beginReading(SizeLimits limits) const {
    auto state = std::make_shared<Reading::State>();
    state->limits = limits;
    state->deadline = QDeadlineTimer(readDeadlineMilliseconds);
    QClipboard* board = clipboard();
    const bool overX =
        board && !board->ownsClipboard() && QGuiApplication::platformName() == QLatin1String("xcb");
    if (overX && !m_reader)
        m_reader = std::make_unique<X11SelectionReader>();
    if (!overX || !m_reader->isConnected()) {
        state->fromQt = true;
        state->mime = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
        if (state->mime) {
            for (const QString& format : state->mime->formats()) {
                if (!protocolTargets.contains(format.toLatin1()) && !state->types.contains(format))
                    state->types.append(format);
            }
        }
    } else {
        state->reader = m_reader.get();
        state->ownership = m_reader->currentOwnership();
        const X11SelectionReader::Result offered = m_reader->targets(state->deadline);
        if (offered.outcome == X11SelectionReader::Outcome::timedOut)
            state->noteTimeOut();
        const bool current = state->stillCurrent();
        for (const QByteArray& target : current ? m_reader->targetNames(offered.data) : QList<QByteArray>{}) {
            if (protocolTargets.contains(target) || drawableTargets.contains(target))
                continue;
            const bool text = textTargets.contains(target) || otherTextTargets.contains(target);
            const QString type = text ? stringType : QString::fromLatin1(target);
            if (!state->types.contains(type))
                state->types.append(type);
            state->targets[type].append(target);
        }
        // Best text first, whatever order the owner listed them in.
        QList<QByteArray>& text = state->targets[stringType];
        std::stable_sort(text.begin(), text.end(), [](const QByteArray& a, const QByteArray& b) {
            const auto rank = [](const QByteArray& name) {
                const qsizetype index = textTargets.indexOf(name);
                return index < 0 ? textTargets.size() : index;
            };
            return rank(a) < rank(b);
        });
        if (text.isEmpty())
            state->targets.remove(stringType);
    }
    // A password manager's mark of a secret reads as the convention's concealed type.
    if (state->types.contains(passwordManagerHintType) && !state->types.contains(concealedType) &&
        state->read(passwordManagerHintType) == passwordManagerSecretHint)
        state->types.append(concealedType);
    return Reading(std::move(state));
}

Pasteboard::Reading Pasteboard::beginReading() const {
    return beginReading(SizeLimits{});
}

QStringList Pasteboard::Reading::types() const {
    return m_state->types;
}

bool Pasteboard::Reading::timedOut() const {
    return m_state->timedOut;
}

bool Pasteboard::Reading::superseded() const {
    return m_state->superseded;
}

quint64 Pasteboard::Reading::ownership() const {
    return m_state->ownership;
}

std::optional<QByteArray> Pasteboard::Reading::data(const QString& type) {
    return m_state->read(type);
}

std::optional<QString> Pasteboard::Reading::string() {
    const std::optional<QByteArray> bytes = m_state->read(stringType);
    if (!bytes)
        return std::nullopt;
    return strictUtf8(*bytes);
}

QList<QUrl> Pasteboard::Reading::fileURLs() {
    const std::optional<QByteArray> list = data(fileURLType);
    if (!list)
        return {};
    QList<QUrl> urls;
    for (QByteArray line : list->split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        // Only local files count; a file URL naming another host is none of ours to read.
        if (url.isValid() && url.scheme() == QLatin1String("file") &&
            (url.host().isEmpty() || url.host() == QLatin1String("localhost")) && !url.path().isEmpty())
            urls.append(url);
    }
    return urls;
}

std::optional<QImage> Pasteboard::Reading::image() {
    State& state = *m_state;
    // Qt converts the images of its own clipboard data; what it holds was bounded when it was written.
    if (state.fromQt && state.mime && state.mime->hasImage()) {
        QImage image = qvariant_cast<QImage>(state.mime->imageData());
        if (!image.isNull())
            return image;
    }
    for (const QString& type : state.types) {
        if (!MimeTypes::isImage(type))
            continue;
        const std::optional<QByteArray> bytes = data(type);
        if (!bytes)
            continue;
        QImage image = ImageDecoding::decode(*bytes);
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}
