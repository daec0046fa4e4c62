#pragma once

#include "history/ClipboardHistoryStore.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sqlite3.h>

// One prepared statement, finalized when it goes out of scope. Values are bound by position and
// copied by SQLite; columns are read by position.
class ClipboardHistoryStore::Statement final {
public:
    // Throws execute when the statement cannot be prepared.
    Statement(const ClipboardHistoryStore& store, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const QString& text);
    void bind(int index, const std::optional<QString>& text);
    void bind(int index, double value);
    void bind(int index, qint64 value);
    void bindNull(int index);
    // Optional bytes as a blob, NULL when absent; empty bytes stay an empty blob.
    void bindBlob(int index, const std::optional<QByteArray>& bytes);

    // True while a row came back; an error ends the rows like their end does.
    bool nextRow();
    // Back to before the first row, with nothing bound, for the statement's next use; a statement
    // left stepped would hold its read of the file open.
    void reset();
    // Runs a writing statement; throws execute unless it finished.
    void run();
    // For a writing statement that returns rows: true for each row, false once it finished; throws
    // execute when it fails.
    bool nextWrittenRow();

    bool isNull(int column) const;
    std::optional<QString> text(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;
    // SQLite gives no pointer for an empty blob, so an empty blob reads as absent.
    std::optional<QByteArray> blob(int column) const;

private:
    const ClipboardHistoryStore& m_store;
    sqlite3_stmt* m_statement = nullptr;
};
