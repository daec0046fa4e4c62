#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <string>

class LoginItemError final : public std::exception {
public:
    enum class Kind { registerFailed, unregisterFailed };

    explicit LoginItemError(Kind kind);

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    std::string m_what;
};

// Starting Pellaro when the user logs in: an XDG autostart entry that the session starts. It counts
// as enabled while the entry exists and is not hidden (Hidden=true is how a desktop's settings turn
// an entry off without removing it).
class LoginItem final {
public:
    static inline const QString entryFileName = QStringLiteral("pellaro.desktop");

    enum class Status { notRegistered, enabled, disabled };

    // The entry and the program it starts: normally $XDG_CONFIG_HOME/autostart/pellaro.desktop and
    // this process's executable.
    explicit LoginItem(QString entryPath = defaultEntryPath(), QString executablePath = {});

    static QString defaultEntryPath();
    QString entryPath() const { return m_entryPath; }

    Status status() const;
    // Writes the entry, replacing a hidden one. Throws LoginItemError.
    void registerItem();
    // Removes the entry; nothing to do when there is none. Throws LoginItemError.
    void unregisterItem();

    // The whole file as written.
    QByteArray entryContents() const;
    // One argument of an Exec= line, quoted as desktop entries require and escaped as their string
    // values require.
    static QString execArgument(const QString& argument);

private:
    QString m_entryPath;
    QString m_executablePath;
};
