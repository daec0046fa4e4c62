#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace TestSupport {

// A program that runs beside a test (an X client, a peer) while the test's event loop keeps turning.
// Its standard output is collected line by line; closing its standard input asks it to end, and the
// destructor ends it in any case.
class BackgroundProgram final {
public:
    BackgroundProgram(const QString& program, const QStringList& arguments = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool isRunning() const;
    // Every complete line written so far.
    QStringList lines();
    // Waits for a line that starts with the prefix, from the given line index on; returns the line
    // or an empty string when none came in time.
    QString waitForLine(const QString& prefix, qsizetype from = 0,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends one command line to the program's standard input.
    void send(const QByteArray& line);
    // Closes standard input and waits for the program to end.
    bool stop();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

// Asks a program that reads commands on its standard input to end by closing that input, keeping our
// event loop turning while it does; one that has not ended after a while is killed.
void endProgram(QProcess& process);

} // namespace TestSupport
