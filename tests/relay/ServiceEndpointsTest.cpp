#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Endpoints {
    QString relay;
    QString service;
    int warnings = 0;
};

// The endpoints are read once per process, so every case runs the printing program afresh.
Endpoints endpointsWith(const std::optional<QString>& relay, const std::optional<QString>& service) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PELLARO_RELAY_URL"));
    environment.remove(QStringLiteral("PELLARO_SERVICE_URL"));
    if (relay)
        environment.insert(QStringLiteral("PELLARO_RELAY_URL"), *relay);
    if (service)
        environment.insert(QStringLiteral("PELLARO_SERVICE_URL"), *service);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-print-endpoints"), {});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << "a second read saw a changed environment";
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    Endpoints result;
    result.relay = lines.value(0);
    result.service = lines.value(1);
    result.warnings = errors.count(QStringLiteral("Ignoring PELLARO_"));
    return result;
}

const QString defaultRelay = QStringLiteral("wss://relay.pellaro.invalid");
const QString defaultService = QStringLiteral("https://pellaro.invalid");

} // namespace

TEST(ServiceEndpoints, WithoutOverridesAreTheBuiltInDefaults) {
    const Endpoints endpoints = endpointsWith(std::nullopt, std::nullopt);
    EXPECT_EQ(endpoints.relay, defaultRelay);
    EXPECT_EQ(endpoints.service, defaultService);
    EXPECT_EQ(endpoints.warnings, 0);

    const Endpoints empty = endpointsWith(QString(), QString());
    EXPECT_EQ(empty.relay, defaultRelay);
    EXPECT_EQ(empty.service, defaultService);
    EXPECT_EQ(empty.warnings, 0);
}

TEST(ServiceEndpoints, RelayOverrideTakesOnlySchemeHostAndPort) {
    struct Case {
        QString value;
        QString expected; // empty: ignored, the default stays
    };
    const std::vector<Case> cases = {
        {QStringLiteral("ws://127.0.0.1:8080"), QStringLiteral("ws://127.0.0.1:8080")},
        {QStringLiteral("wss://relay.example.org"), QStringLiteral("wss://relay.example.org")},
        {QStringLiteral("WSS://Relay.Example.org:443"), QStringLiteral("wss://relay.example.org:443")},
        {QStringLiteral("ws://[::1]:9000"), QStringLiteral("ws://[::1]:9000")},
        {QStringLiteral("https://relay.example.org"), {}},
        {QStringLiteral("ws://relay.example.org/vault"), {}},
        {QStringLiteral("ws://relay.example.org/"), {}},
        {QStringLiteral("ws://relay.example.org?room=1"), {}},
        {QStringLiteral("ws://relay.example.org#x"), {}},
        {QStringLiteral("ws://user:secret@relay.example.org"), {}},
        {QStringLiteral("ws://relay.example.org:0"), {}},
        {QStringLiteral("ws://relay.example.org:70000"), {}},
        {QStringLiteral("ws://relay example.org"), {}},
        {QStringLiteral("relay.example.org"), {}},
        {QStringLiteral("ws://"), {}},
    };
    for (const Case& c : cases) {
        const Endpoints endpoints = endpointsWith(c.value, std::nullopt);
        const bool accepted = !c.expected.isEmpty();
        EXPECT_EQ(endpoints.relay, accepted ? c.expected : defaultRelay) << c.value.toStdString();
        EXPECT_EQ(endpoints.warnings, accepted ? 0 : 1) << c.value.toStdString();
        EXPECT_EQ(endpoints.service, defaultService) << c.value.toStdString();
    }
}

TEST(ServiceEndpoints, ServiceOverrideMustBeHttps) {
    struct Case {
        QString value;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("https://127.0.0.1:8443"), QStringLiteral("https://127.0.0.1:8443")},
        {QStringLiteral("https://downloads.example.org"), QStringLiteral("https://downloads.example.org")},
        {QStringLiteral("http://downloads.example.org"), {}},
        {QStringLiteral("wss://downloads.example.org"), {}},
        {QStringLiteral("https://downloads.example.org/downloads"), {}},
        {QStringLiteral("https://user@downloads.example.org"), {}},
    };
    for (const Case& c : cases) {
        const Endpoints endpoints = endpointsWith(std::nullopt, c.value);
        const bool accepted = !c.expected.isEmpty();
        EXPECT_EQ(endpoints.service, accepted ? c.expected : defaultService) << c.value.toStdString();
        EXPECT_EQ(endpoints.warnings, accepted ? 0 : 1) << c.value.toStdString();
        EXPECT_EQ(endpoints.relay, defaultRelay) << c.value.toStdString();
    }
}

TEST(ServiceEndpoints, RejectedValueIsNotLogged) {
    const QString secret = QStringLiteral("hunter2-relay-password");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELLARO_RELAY_URL"),
                       QStringLiteral("wss://me:%1@relay.example.org").arg(secret));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-print-endpoints"), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_TRUE(output.contains("Ignoring PELLARO_RELAY_URL"));
    EXPECT_FALSE(output.contains(secret.toUtf8()));
}
