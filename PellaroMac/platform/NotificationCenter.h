#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

// The process's internal notifications. A post is delivered in a later turn of the event loop, on
// the main thread, to every observer of its name, in the order of the posts. Observers are held
// weakly through their context object: one whose context is gone is skipped and dropped.
class NotificationCenter final : public QObject {
    Q_OBJECT
public:
    using Observer = std::function<void(const QVariant& object)>;
    using Token = quint64;

    // The default centre, a child of the application object (it goes with it).
    static NotificationCenter* defaultCenter();

    explicit NotificationCenter(QObject* parent = nullptr);

    Token addObserver(const QString& name, QObject* context, Observer observer);
    void removeObserver(Token token);
    void post(const QString& name, const QVariant& object = {});

private:
    struct Entry {
        Token token;
        QString name;
        QPointer<QObject> context;
        bool hasContext;
        Observer observer;
    };
    void deliver(const std::vector<Token>& recipients, const QVariant& object);

    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
};
