/*
 * Decides which file keys are acceptable, keeps the time-limited upload slots and answers
 * downloads. A download looks for a completed upload in the staging folder first and then asks the
 * owner's fileProvider. That answer comes back later in a queued call, which finds the connection
 * again by id, because it may have closed meanwhile. Slots live in m_pendingUploadKeys, and
 * expired ones are dropped whenever a slot is granted or looked up.
 */
#include "lan/ClientConnection.h"
#include "lan/LanHttp.h"
#include "lan/MacLocalServer.h"
#include "platform/Crypto.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <sys/stat.h>

namespace {

const QString completedSuffix = QStringLiteral(".enc");
const QString partialSuffix = QStringLiteral(".part");

// Works on whole code points, so letters outside the basic plane are judged by their real category
// and not as two surrogates. Number_Other also lets in characters such as "½".
bool isKeyCodePoint(char32_t codePoint) {
    if (codePoint == U'-' || codePoint == U'_')
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The parameters are taken by value because the coroutine can be suspended long after the lambda
// that started it is gone. A null context means the server has been destroyed, and the result is
// then dropped.
QCoro::Task<void>
awaitServedFile(std::function<QCoro::Task<std::optional<MacLocalServer::ServedFile>>(QString)> provider,
                QString key, QPointer<QObject> context,
                std::function<void(std::optional<MacLocalServer::ServedFile>)> deliver) {
    std::optional<MacLocalServer::ServedFile> file;
    try {
        file = co_await provider(key);
    } catch (...) {
        // A failing provider has no file for the key.
    }
    if (context)
        QMetaObject::invokeMethod(
            context.data(), [deliver = std::move(deliver), file = std::move(file)] { deliver(file); },
            Qt::QueuedConnection);
}

} // namespace

// An empty key passes the test of its code points and is refused by the count, which is 0. Eight
// accented letters written as letter plus accent are 16 code points but 8 characters, and so are
// long enough.
bool MacLocalServer::isValidFileKey(const QString& key) {
    const QList<uint> codePoints = key.toUcs4();
    if (!std::all_of(codePoints.begin(), codePoints.end(),
                     [](uint c) { return isKeyCodePoint(char32_t(c)); }))
        return false;
    // Characters as a user sees them: "é" written as "e" and a combining accent is one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, key);
    int characters = 0;
    while (finder.toNextBoundary() >= 0)
        ++characters;
    return characters >= 8 && characters <= 96;
}

// The result passes isValidFileKey(): 48 characters lie between 8 and 96, and hexadecimal digits
// are letters and digits.
QString MacLocalServer::makeUploadKey() {
    return QString::fromLatin1(Crypto::randomBytes(24).toHex());
}

// Joins the key as it is, so callers check it with isValidFileKey() first, as serveFile() and
// handleIncomingMessage() do.
QString MacLocalServer::stagedPath(const QString& key) const {
    return m_stagingDirectory + u'/' + key + completedSuffix;
}

// A slot ends at its expiry time, not after it: one granted at second 100 for 900 seconds is gone
// at second 1000.
void MacLocalServer::pruneExpiredSlots() {
    const auto now = m_timings.clock();
    std::erase_if(m_pendingUploadKeys, [now](const auto& slot) { return slot.second <= now; });
}

void MacLocalServer::grantUploadSlot(const QString& key) {
    // Expired slots go first, so that a live one is given up only when the table is full of live
    // ones. At 64, the slot that expires soonest is removed and the new one makes 64 again.
    // Granting a key anew renews its time.
    pruneExpiredSlots();
    // A phone that keeps asking and never uploads cannot grow the table without end.
    while (m_pendingUploadKeys.size() >= maximumPendingSlots) {
        const auto oldest =
            std::min_element(m_pendingUploadKeys.begin(), m_pendingUploadKeys.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        m_pendingUploadKeys.erase(oldest);
    }
    m_pendingUploadKeys[key] = m_timings.clock() + m_timings.slotLifetime;
}

// Looking a slot up does not use it up; it stays until it expires or is pushed out.
bool MacLocalServer::isUploadKeyPending(const QString& key) {
    pruneExpiredSlots();
    return m_pendingUploadKeys.contains(key);
}

void MacLocalServer::sweepStaging() {
    // File times are wall-clock times, so the monotonic clock of the slots cannot be used here.
    // With 900 seconds, a completed upload last changed 20 minutes ago is removed and one from 10
    // minutes ago stays.
    const QDateTime oldest =
        QDateTime::currentDateTimeUtc().addMSecs(-qint64(m_timings.slotLifetime.count()));
    const QFileInfoList entries =
        QDir(m_stagingDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.endsWith(partialSuffix) || (name.endsWith(completedSuffix) && entry.lastModified() < oldest))
            QFile::remove(entry.filePath());
    }
}

void MacLocalServer::serveFile(const QString& key, ClientConnection* to) {
    if (!isValidFileKey(key)) {
        to->respond(LanHttp::badRequest, LanHttp::textPlain, LanHttp::bytes(LanHttp::invalidKeyBody));
        return;
    }
    struct stat status {};
    const QByteArray staged = QFile::encodeName(stagedPath(key));
    // A directory or other special file under that name is passed over, and the request goes on to
    // the provider. The size found here is the one handed on with the file.
    if (::stat(staged.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        to->streamFile(QString::fromLocal8Bit(staged), qint64(status.st_size));
        return;
    }
    if (!fileProvider) {
        to->respond(LanHttp::notFound, LanHttp::textPlain, LanHttp::bytes(LanHttp::notFoundBody));
        return;
    }
    // The connection is put in the waiting mode before the owner is asked, since
    // deliverServedFile() drops an answer for a connection in any other mode.
    to->awaitProvider();
    const quint64 id = to->id();
    std::function<void(std::optional<ServedFile>)> deliver = [this, id, key](std::optional<ServedFile> file) {
        deliverServedFile(id, key, std::move(file));
    };
    toOwner([provider = fileProvider, key, context = QPointer<QObject>(m_context.get()), deliver]() mutable {
        awaitServedFile(std::move(provider), key, std::move(context), std::move(deliver));
    });
}

void MacLocalServer::deliverServedFile(quint64 connectionID, const QString& key,
                                       std::optional<ServedFile> file) {
    ClientConnection* connection = findConnection(connectionID);
    if (!connection || connection->mode() != ClientConnection::Mode::awaitingProvider)
        return;
    if (!file) {
        connection->respond(LanHttp::notFound, LanHttp::textPlain, LanHttp::bytes(LanHttp::notFoundBody));
        return;
    }
    if (const auto* stream = std::get_if<ServedFile::FileURL>(&file->value)) {
        qCInfo(logLANServer).noquote()
            << QStringLiteral("LAN streaming file key=%1 bytes=%2").arg(key).arg(stream->size);
        connection->streamFile(stream->url.toLocalFile(), stream->size);
        return;
    }
    const QByteArray& bytes = std::get<ServedFile::Data>(file->value).bytes;
    qCInfo(logLANServer).noquote()
        << QStringLiteral("LAN serving file key=%1 bytes=%2").arg(key).arg(bytes.size());
    connection->streamData(bytes);
}
