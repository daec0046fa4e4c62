/*
 * Starts the helper program and talks to it in lines over its standard streams. readReports()
 * sorts what arrives: text reports replace m_text, and other lines queue in m_answers for
 * readAnswer(). The constructor takes the first answer as the greeting with the window's number,
 * and each later command then takes one answer.
 */
#include "support/TextFieldProcess.h"

#include "support/BackgroundProgram.h"
#include "support/TestSupport.h"

TextFieldProcess::TextFieldProcess(const QString& title) {
    m_process.setProgram(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-text-field"));
    m_process.setArguments({title});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    const QByteArray line = readAnswer();
    // For "ready 4194305" the part from index 6 gives 4194305; any other answer, or none, leaves
    // m_window 0 and isReady() false.
    if (line.startsWith("ready "))
        m_window = line.mid(6).toUInt();
}

TextFieldProcess::~TextFieldProcess() {
    TestSupport::endProgram(m_process);
}

bool TextFieldProcess::activate() {
    return runCommand("activate", "activated");
}

bool TextFieldProcess::guardAgainst(quint32 otherWindow) {
    return runCommand("guard " + QByteArray::number(otherWindow), "guarding");
}

QString TextFieldProcess::text() {
    readReports();
    return m_text;
}

bool TextFieldProcess::runCommand(const QByteArray& command, const QByteArray& expected) {
    if (m_process.state() != QProcess::Running)
        return false;
    m_process.write(command + '\n');
    return readAnswer() == expected;
}

void TextFieldProcess::readReports() {
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("text "))
            m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        else
            m_answers.append(line);
    }
}

// Returns an empty array when no answer comes within waitUntil()'s default timeout or the program
// ends first, which runCommand() treats as failure.
QByteArray TextFieldProcess::readAnswer() {
    TestSupport::waitUntil([this] {
        readReports();
        return !m_answers.isEmpty() || m_process.state() == QProcess::NotRunning;
    });
    return m_answers.isEmpty() ? QByteArray() : m_answers.takeFirst();
}
