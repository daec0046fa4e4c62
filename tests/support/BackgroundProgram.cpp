/*
 * Runs a helper program beside a test and exchanges lines with it over its standard streams.
 * Output is gathered only when lines() is called, which waitForLine does on each poll, and closing
 * standard input is the signal to end.
 */
#include "support/BackgroundProgram.h"

#include "support/TestSupport.h"

namespace TestSupport {

BackgroundProgram::BackgroundProgram(const QString& program, const QStringList& arguments)
    : m_process(std::make_unique<QProcess>()) {
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, arguments);
    m_process->waitForStarted(10000);
}

void endProgram(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    // The program gets a chance to end by itself while events are handled; the kill is the last
    // resort.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished(5000);
    }
}

BackgroundProgram::~BackgroundProgram() {
    endProgram(*m_process);
}

bool BackgroundProgram::isRunning() const {
    return m_process->state() != QProcess::NotRunning;
}

QStringList BackgroundProgram::lines() {
    // Output may arrive cut anywhere, so an unfinished line waits in m_pending: after "ab\ncd" the
    // list gains "ab" and "cd" stays until its newline comes.
    m_pending += m_process->readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_pending.left(newline)));
        m_pending.remove(0, newline + 1);
    }
    return m_lines;
}

QString BackgroundProgram::waitForLine(const QString& prefix, qsizetype from,
                                       std::chrono::milliseconds timeout) {
    QString found;
    waitUntil(
        [&] {
            const QStringList all = lines();
            for (qsizetype index = from; index < all.size(); ++index) {
                if (all[index].startsWith(prefix)) {
                    found = all[index];
                    return true;
                }
            }
            // Gives up early once the program has ended and nothing is left to read; found is then
            // still empty.
            return !isRunning() && m_process->bytesAvailable() == 0;
        },
        timeout);
    return found;
}

void BackgroundProgram::send(const QByteArray& line) {
    m_process->write(line + '\n');
    m_process->waitForBytesWritten(5000);
}

bool BackgroundProgram::stop() {
    if (!isRunning())
        return true;
    m_process->closeWriteChannel();
    return waitUntil([this] { return !isRunning(); }, std::chrono::seconds(10));
}

} // namespace TestSupport
