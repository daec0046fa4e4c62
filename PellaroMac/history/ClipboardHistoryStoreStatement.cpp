/*
 * Carries out the SQLite calls behind Statement: prepare, bind, step, read columns, finalize.
 * Parameters count from 1 and columns from 0, and column values may be read only while the last
 * step gave a row. Failures to prepare, bind or write throw the store's execute error, whereas
 * nextRow reports a failed step as the end of the rows.
 */
#include "history/ClipboardHistoryStoreStatement.h"

ClipboardHistoryStore::Statement::Statement(const ClipboardHistoryStore& store, const char* sql)
    : m_store(store) {
    if (sqlite3_prepare_v2(store.m_database, sql, -1, &m_statement, nullptr) != SQLITE_OK ||
        m_statement == nullptr) {
        // The error is gathered before finalize, which is itself a call on the statement.
        // Finalizing here is needed because a constructor that throws gets no destructor call.
        const ClipboardHistoryStoreError failure = store.error(ClipboardHistoryStoreError::Kind::execute);
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw failure;
    }
}

ClipboardHistoryStore::Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

// The UTF-8 bytes die with this function, so SQLite is told to take its own copy. The length is in
// bytes, not characters: "é" counts as 2.
void ClipboardHistoryStore::Statement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (sqlite3_bind_text64(m_statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

// Absent text becomes NULL, while empty text stays an empty string.
void ClipboardHistoryStore::Statement::bind(int index, const std::optional<QString>& text) {
    if (text)
        bind(index, *text);
    else
        bindNull(index);
}

void ClipboardHistoryStore::Statement::bind(int index, double value) {
    if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

void ClipboardHistoryStore::Statement::bind(int index, qint64 value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

void ClipboardHistoryStore::Statement::bindNull(int index) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

void ClipboardHistoryStore::Statement::bindBlob(int index, const std::optional<QByteArray>& bytes) {
    if (!bytes) {
        bindNull(index);
        return;
    }
    // A null pointer would bind NULL; constData() of an empty array is never null.
    if (sqlite3_bind_blob64(m_statement, index, bytes->constData(),
                            static_cast<sqlite3_uint64>(bytes->size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

bool ClipboardHistoryStore::Statement::nextRow() {
    return sqlite3_step(m_statement) == SQLITE_ROW;
}

// Resetting alone would keep the old bindings, so they are cleared separately.
void ClipboardHistoryStore::Statement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// A returned row counts as failure too, so a statement with RETURNING belongs to nextWrittenRow.
void ClipboardHistoryStore::Statement::run() {
    if (sqlite3_step(m_statement) != SQLITE_DONE)
        throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

bool ClipboardHistoryStore::Statement::nextWrittenRow() {
    const int status = sqlite3_step(m_statement);
    if (status == SQLITE_ROW)
        return true;
    if (status == SQLITE_DONE)
        return false;
    throw m_store.error(ClipboardHistoryStoreError::Kind::execute);
}

bool ClipboardHistoryStore::Statement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// NULL is tested before the value is fetched, as fetching may convert it. The byte count is asked
// after the text, so it measures the UTF-8 form.
std::optional<QString> ClipboardHistoryStore::Statement::text(int column) const {
    if (isNull(column))
        return std::nullopt;
    const auto* characters = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int length = sqlite3_column_bytes(m_statement, column);
    return QString::fromUtf8(characters, length);
}

double ClipboardHistoryStore::Statement::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

// NULL reads as 0, so callers that must tell the two apart ask isNull first.
qint64 ClipboardHistoryStore::Statement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

// The bytes are copied because SQLite's pointer does not outlast the next step or reset.
std::optional<QByteArray> ClipboardHistoryStore::Statement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(m_statement, column);
    const int length = sqlite3_column_bytes(m_statement, column);
    if (bytes == nullptr)
        return std::nullopt;
    return QByteArray(static_cast<const char*>(bytes), length);
}
