/*
 * Talks to a helper program that plays another clipboard owner, one command line out and one
 * answer line back. The constructor waits for the program's first line, and each later command
 * succeeds only if the expected word returns. A program that has ended makes commands fail at
 * once. The xclip functions below are separate and run one short process per call.
 */
#include "support/ClipboardOwnerProcess.h"

#include "support/BackgroundProgram.h"
#include "support/TestSupport.h"

ClipboardOwnerProcess::ClipboardOwnerProcess(const QStringList& arguments) {
    m_process.setProgram(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-clipboard-owner"));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    const QByteArray line = readLine();
    // A line such as "ready 4194307" gives window 4194307; anything else leaves it 0, which
    // isReady() reports as not ready.
    if (line.startsWith("ready "))
        m_window = line.mid(6).toUInt();
}

ClipboardOwnerProcess::~ClipboardOwnerProcess() {
    quit();
}

bool ClipboardOwnerProcess::activate() {
    return runCommand("activate", "activated");
}

bool ClipboardOwnerProcess::own() {
    return runCommand("own", "owned");
}

bool ClipboardOwnerProcess::ownWithoutEvents() {
    if (m_process.state() != QProcess::Running)
        return false;
    m_process.write("own\n");
    m_process.waitForBytesWritten(5000);
    // waitForReadyRead watches only this process and does not turn the event loop. It is repeated
    // because a read may bring part of a line, and it stops on a timeout or when the program ends.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
    }
    return m_process.readLine().trimmed() == "owned";
}

void ClipboardOwnerProcess::quit() {
    TestSupport::endProgram(m_process);
}

bool ClipboardOwnerProcess::runCommand(const QByteArray& command, const QByteArray& expected) {
    if (m_process.state() != QProcess::Running)
        return false;
    m_process.write(command + '\n');
    return readLine() == expected;
}

QByteArray ClipboardOwnerProcess::readLine() {
    // Also stops when the program ends, so a crash does not use up the whole wait.
    TestSupport::waitUntil(
        [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; });
    return m_process.readLine().trimmed();
}

namespace TestSupport {

bool copyWithXclip(const QString& type, const QByteArray& data) {
    const ProcessResult result = runProcess(QStringLiteral("xclip"),
                                            {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-i"), QStringLiteral("-t"), type},
                                            data);
    return result.finished && result.exitCode == 0;
}

QByteArray readWithXclip(const QString& type) {
    const ProcessResult result =
        runProcess(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-o"), QStringLiteral("-t"), type});
    return result.standardOutput;
}

} // namespace TestSupport
