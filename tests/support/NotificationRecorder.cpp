/*
 * Subscribes to the given names and appends each post to m_posts as its observer is called.
 * settle() sends a private marker through the same centre, so its arrival shows that earlier posts
 * have been handled.
 */
#include "support/NotificationRecorder.h"

#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <algorithm>

namespace TestSupport {

namespace {
const QString markerName = QStringLiteral("test.notification-recorder.marker");
}

NotificationRecorder::NotificationRecorder(const QStringList& names) {
    NotificationCenter* center = NotificationCenter::defaultCenter();
    for (const QString& name : names) {
        center->addObserver(name, &m_context,
                            [this, name](const QVariant& object) { m_posts.emplace_back(name, object); });
    }
    // The marker only sets a flag and stays out of m_posts.
    center->addObserver(markerName, &m_context, [this](const QVariant&) { m_markerArrived = true; });
}

NotificationRecorder::~NotificationRecorder() = default;

qsizetype NotificationRecorder::count(const QString& name) const {
    return std::count_if(m_posts.begin(), m_posts.end(),
                         [&name](const auto& post) { return post.first == name; });
}

bool NotificationRecorder::settle() {
    // Cleared first, or the marker of an earlier settle() would end the wait at once.
    m_markerArrived = false;
    NotificationCenter::defaultCenter()->post(markerName);
    return waitUntil([this] { return m_markerArrived; });
}

} // namespace TestSupport
