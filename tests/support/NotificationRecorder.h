#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

namespace TestSupport {

// Records the posts of the given names on the default notification centre, in order of arrival.
class NotificationRecorder final {
public:
    explicit NotificationRecorder(const QStringList& names);
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    const std::vector<std::pair<QString, QVariant>>& posts() const { return m_posts; }
    qsizetype count(const QString& name) const;
    void clear() { m_posts.clear(); }
    // Posts a marker of its own and waits until it arrives: every post made before has arrived
    // too, so what is recorded then is all that was posted.
    bool settle();

private:
    QObject m_context;
    std::vector<std::pair<QString, QVariant>> m_posts;
    bool m_markerArrived = false;
};

} // namespace TestSupport
