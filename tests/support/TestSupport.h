#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the event loop until the condition holds or the time runs out; returns the last result.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for the given time.
void spinEventLoop(std::chrono::milliseconds duration);

struct ProcessResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to completion while keeping our event loop turning, so a program that talks to us
// (reads our clipboard, connects to our server) is answered while we wait for it.
ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& standardInput = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The Python 3 interpreter that has the Debian packages the tests use.
QString systemPython();

// Runs a Python 3 script given as text, with the arguments after it.
ProcessResult runPython(const QString& script, const QStringList& arguments = {},
                        const QByteArray& standardInput = {});

// A folder of this test process that later tests in the same process do not see.
QString makeTemporaryFolder();

} // namespace TestSupport
