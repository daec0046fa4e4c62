#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;

// A second, independent connection to a database file, for looking at what a store wrote the way a
// user with the sqlite3 tool would. Values come back as QVariant: NULL is an invalid QVariant,
// integers qint64, reals double, texts QString and blobs QByteArray.
class SqliteFile final {
public:
    explicit SqliteFile(const QString& path);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Runs statements; fails the current test on an error.
    void execute(const QString& sql);
    // Runs one statement with positional values bound (?1, ?2, ...).
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});
    QVariant value(const QString& sql, const QVariantList& values = {});

private:
    sqlite3* m_database = nullptr;
};
