/*
 * Starts whole programs in a changed environment and checks how they end when they may not run.
 * Each test copies the current environment, removes or replaces the variables that matter, and
 * judges the child by its exit code and standard error. The application must exit with 1 when it
 * has no usable X display, and the test program itself with 2 outside its session.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

TestSupport::ProcessResult runWithEnvironment(const QString& program, const QStringList& arguments,
                                              const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    TestSupport::ProcessResult result;
    if (!process.waitForStarted(10000))
        return result;
    result.finished = process.waitForFinished(60000);
    // A crash has no meaningful exit code, so it is reported as -1 and cannot pass for the
    // expected 1 or 2.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace

TEST(ProcessEntry, WithoutADisplayExitsWithOneLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    // A platform inherited from the test run could let Qt start without X, and the display would
    // then not matter.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const auto result = runWithEnvironment(QStringLiteral(PELLARO_BINARY), {}, environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError.count('\n'), 1) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("no X display")) << result.standardError.toStdString();
}

TEST(ProcessEntry, WithAnUnreachableDisplayExitsWithOneLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Here the variable is set but no server is expected behind it, so the connection has to fail
    // rather than the lookup of the name.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const auto result = runWithEnvironment(QStringLiteral(PELLARO_BINARY), {}, environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains("no X display")) << result.standardError.toStdString();
}

TEST(ProcessEntry, TestsRefuseToRunOutsideTheTestSession) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PELLARO_TEST_SESSION"));
    const QString self = QCoreApplication::applicationFilePath();
    // Only listing is asked for, so even a child that failed to refuse would run no tests and
    // could not start itself again.
    const auto result = runWithEnvironment(self, {QStringLiteral("--gtest_list_tests")}, environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.standardError.contains("private test session")) << result.standardError.toStdString();
}
