/*
 * Runs the secret-tool command once per call and turns its exit code or printed output into a
 * result. Each command selects items by the same service and account attributes, so what one
 * function plants the others can find.
 */
#include "support/SecretTool.h"

#include "support/TestSupport.h"

#include <QStringList>

namespace {

const QString secretTool = QStringLiteral("secret-tool");

QStringList attributes(const QString& account) {
    return {QStringLiteral("service"), QStringLiteral("com.brisden.pellaro.mac"), QStringLiteral("account"),
            account};
}

} // namespace

namespace SecretTool {

bool store(const QString& account, const QByteArray& secret) {
    // secret-tool reads the secret to store from its standard input, which keeps it out of the
    // arguments.
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        secretTool,
        QStringList{QStringLiteral("store"), QStringLiteral("--label=planted")} + attributes(account),
        secret);
    return result.finished && result.exitCode == 0;
}

bool storeBeside(const QString& account, const QByteArray& secret, const QString& copy) {
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        secretTool,
        QStringList{QStringLiteral("store"), QStringLiteral("--label=planted beside")} + attributes(account) +
            QStringList{QStringLiteral("copy"), copy},
        secret);
    return result.finished && result.exitCode == 0;
}

QList<QByteArray> lookupAll(const QString& account) {
    // secret-tool prints each secret of a search on a "secret = " line; the keys here are planted
    // as text without line breaks, so that form holds them whole.
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(secretTool, QStringList{QStringLiteral("search"), QStringLiteral("--all"),
                                                        QStringLiteral("--unlock")} +
                                                attributes(account));
    QList<QByteArray> secrets;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        // The prefix is 9 characters long, so "secret = abc" yields "abc". Other lines are
        // skipped, and a run that prints no such line gives an empty list.
        if (line.startsWith("secret = "))
            secrets.append(line.mid(9));
    }
    return secrets;
}

std::optional<QByteArray> lookup(const QString& account) {
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(secretTool, QStringList{QStringLiteral("lookup")} + attributes(account));
    // A failed command, including one that found no item, gives no value, which differs from an
    // empty secret.
    if (!result.finished || result.exitCode != 0)
        return std::nullopt;
    return result.standardOutput;
}

int count(const QString& account) {
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        secretTool, QStringList{QStringLiteral("search"), QStringLiteral("--all")} + attributes(account));
    int items = 0;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        // The search prints a heading in square brackets for each item, so counting those lines
        // counts items without reading their secrets.
        if (line.startsWith('['))
            ++items;
    }
    return items;
}

void clear(const QString& account) {
    // Items added by storeBeside() match these attributes as well. The outcome is not reported, so
    // clearing an account without items is no error.
    TestSupport::runProcess(secretTool, QStringList{QStringLiteral("clear")} + attributes(account));
}

} // namespace SecretTool
