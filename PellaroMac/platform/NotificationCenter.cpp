#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace {

bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

NotificationCenter* NotificationCenter::defaultCenter() {
    // Weak, so a replaced application object gets a fresh centre instead of a dangling one.
    static QPointer<NotificationCenter> center;
    Q_ASSERT_X(onMainThread(), "NotificationCenter", "the default centre belongs to the main thread");
    if (!center && QCoreApplication::instance())
        center = new NotificationCenter(QCoreApplication::instance());
    return center;
}

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

// An observer without a context object stays until it is removed.
NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context,
                                                          Observer observer) {
    Q_ASSERT_X(QThread::currentThread() == thread(), "NotificationCenter", "observe on the centre's thread");
    // Contexts that went away since the last delivery would otherwise pile up.
    std::erase_if(m_entries, [](const Entry& entry) { return entry.hasContext && !entry.context; });
    const Token token = m_nextToken++;
    m_entries.push_back(Entry{token, name, context, context != nullptr, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::erase_if(m_entries, [token](const Entry& entry) { return entry.token == token; });
}

// Posting is for the centre's own (the main) thread only: queued invocations keep post order only
// when they come from one thread.
void NotificationCenter::post(const QString& name, const QVariant& object) {
    Q_ASSERT_X(QThread::currentThread() == thread(), "NotificationCenter", "post on the centre's thread");
    // Those observing at the moment of the post receive it, unless removed before it arrives.
    std::vector<Token> recipients;
    for (const Entry& entry : m_entries) {
        if (entry.name == name)
            recipients.push_back(entry.token);
    }
    if (recipients.empty())
        return;
    QMetaObject::invokeMethod(
        this, [this, recipients = std::move(recipients), object]() { deliver(recipients, object); },
        Qt::QueuedConnection);
}

void NotificationCenter::deliver(const std::vector<Token>& recipients, const QVariant& object) {
    const QPointer<NotificationCenter> self(this);
    for (const Token token : recipients) {
        // Look the entry up afresh each time: an observer may remove or add observers.
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [token](const Entry& e) { return e.token == token; });
        if (found == m_entries.end())
            continue;
        if (found->hasContext && !found->context) {
            m_entries.erase(found);
            continue;
        }
        const Observer observer = found->observer;
        if (observer)
            observer(object);
        if (!self)
            return;
    }
}
