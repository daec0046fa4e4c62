#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A file that could not be read or saved, or that is no regular file. The reason is the system's
// own text for the error number (strerror), so users see why.
class FileError final : public std::exception {
public:
    enum class Kind { readFailed, saveFailed, notRegularFile };

    static inline constexpr char readFailedText[] = "The file “%1” could not be read: %2.";
    static inline constexpr char saveFailedText[] = "The file “%1” could not be saved: %2.";
    static inline constexpr char notRegularFileText[] = "“%1” is not a regular file.";

    static FileError readFailed(QString fileName, int errorNumber);
    static FileError saveFailed(QString fileName, int errorNumber);
    static FileError notRegularFile(QString fileName);

    Kind kind() const { return m_kind; }
    const QString& fileName() const { return m_fileName; }
    // The errno behind a read or save failure; 0 for notRegularFile.
    int errorNumber() const { return m_errorNumber; }
    // The system's text for errorNumber; empty for notRegularFile.
    QString reason() const;

    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    FileError(Kind kind, QString fileName, int errorNumber);

    Kind m_kind;
    QString m_fileName;
    int m_errorNumber;
    QByteArray m_what;
};
