/*
 * Holds the waiting, process and folder helpers that the tests share. Waiting is done by polling:
 * events are processed in short slices until a condition holds or a deadline passes. runProcess()
 * builds on that through waitUntil(), and runPython() builds on runProcess(), so timeouts and exit
 * codes mean the same in both.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUuid>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // The condition is tested once more after the deadline, so a change made by the last slice
        // of events still counts.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spinEventLoop(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& standardInput, std::chrono::milliseconds timeout) {
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    // A program that does not start within 10 s gives the default result: finished false, exitCode
    // -1 and no output.
    if (!process.waitForStarted(10000))
        return result;
    if (!standardInput.isEmpty())
        process.write(standardInput);
    // Closing the channel gives the child end of input; without it, a program that reads until
    // then would run into the timeout.
    process.closeWriteChannel();
    result.finished = waitUntil([&process] { return process.state() == QProcess::NotRunning; }, timeout);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // After a timeout this still collects whatever the program wrote before it was killed.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString systemPython() {
    // The Debian packages the tests rely on (cryptography, websockets) belong to the system's
    // interpreter; a python3 found earlier on PATH may not have them.
    const QString debian = QStringLiteral("/usr/bin/python3");
    return QFileInfo::exists(debian) ? debian : QStringLiteral("python3");
}

ProcessResult runPython(const QString& script, const QStringList& arguments,
                        const QByteArray& standardInput) {
    return runProcess(systemPython(), QStringList{QStringLiteral("-c"), script} + arguments, standardInput);
}

QString makeTemporaryFolder() {
    const QString path = QDir::tempPath() + QStringLiteral("/pellaro-case-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

} // namespace TestSupport
