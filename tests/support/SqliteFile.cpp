/*
 * Opens a database file through the SQLite C API and converts between its values and QVariant.
 * rows() prepares, binds, steps and finalizes one statement, and value() builds on it. Errors are
 * reported as non-fatal GoogleTest failures, so the calling test carries on with whatever was
 * read.
 */
#include "support/SqliteFile.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

SqliteFile::SqliteFile(const QString& path) {
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    EXPECT_EQ(status, SQLITE_OK) << path.toStdString();
    // Waits up to 5 seconds for a lock held by another connection instead of failing at once as
    // busy.
    sqlite3_busy_timeout(m_database, 5000);
}

SqliteFile::~SqliteFile() {
    sqlite3_close_v2(m_database);
}

void SqliteFile::execute(const QString& sql) {
    char* message = nullptr;
    // sqlite3_exec runs statements separated by semicolons in turn and stops at the first error.
    const int status = sqlite3_exec(m_database, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(status, SQLITE_OK) << (message ? message : "") << " in " << sql.toStdString();
    // SQLite allocated the message, so SQLite must free it; null is allowed.
    sqlite3_free(message);
}

QList<QVariantList> SqliteFile::rows(const QString& sql, const QVariantList& values) {
    QList<QVariantList> result;
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_database, text.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(m_database) << " in " << text.constData();
        return result;
    }
    for (int index = 0; index < values.size(); ++index) {
        const QVariant& value = values[index];
        // SQLite counts parameters from 1, so values[0] goes to ?1.
        if (!value.isValid()) {
            sqlite3_bind_null(statement, index + 1);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because this local
            // array is gone before the statement runs.
            sqlite3_bind_blob(statement, index + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::Double) {
            sqlite3_bind_double(statement, index + 1, value.toDouble());
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
                   value.typeId() == QMetaType::Bool) {
            sqlite3_bind_int64(statement, index + 1, value.toLongLong());
        } else {
            // Every type not handled above is bound as its text form.
            const QByteArray utf8 = value.toString().toUtf8();
            sqlite3_bind_text(statement, index + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        QVariantList row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // SQLite types belong to each value and not to the column, so one column can give
            // different QVariant types from row to row.
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                row.append(QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(statement, column));
                break;
            case SQLITE_TEXT:
                // Passing the byte count keeps text with embedded zero characters whole.
                row.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                      sqlite3_column_bytes(statement, column)));
                break;
            case SQLITE_BLOB:
                row.append(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                      sqlite3_column_bytes(statement, column)));
                break;
            default:
                row.append(QVariant());
            }
        }
        result.append(row);
    }
    // Any status but SQLITE_DONE means stepping broke off; the rows read before that are still
    // returned. The message is read before finalizing.
    EXPECT_EQ(status, SQLITE_DONE) << sqlite3_errmsg(m_database) << " in " << text.constData();
    sqlite3_finalize(statement);
    return result;
}

QVariant SqliteFile::value(const QString& sql, const QVariantList& values) {
    const QList<QVariantList> result = rows(sql, values);
    // No row and a NULL in the first column both give an invalid QVariant.
    return result.isEmpty() || result.first().isEmpty() ? QVariant() : result.first().first();
}
