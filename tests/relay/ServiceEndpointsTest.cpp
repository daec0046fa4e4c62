/*
 * Checks how two environment variables override the relay and service endpoints, and which values
 * are turned down in favour of the defaults. Each case starts a small program with a prepared
 * environment and reads its two output lines as the endpoints and its error output as the log.
 * Most cases are rows of a table that expectOverrides runs one by one, judging the chosen
 * endpoint, the untouched one and the number of warnings together.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Endpoints {
    QString relay;
    QString service;
    QString log;
    // Counts the log lines' common beginning, so it covers a warning about either variable.
    int warnings = 0;
};

// The endpoints are read once per process, so every case runs the printing program afresh.
Endpoints endpointsWith(const std::optional<QString>& relay, const std::optional<QString>& service) {
    // The child inherits the rest of the environment, but both variables are removed first;
    // otherwise values set on the developer's machine would reach the cases that expect defaults.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PELLARO_RELAY_URL"));
    environment.remove(QStringLiteral("PELLARO_SERVICE_URL"));
    if (relay)
        environment.insert(QStringLiteral("PELLARO_RELAY_URL"), *relay);
    if (service)
        environment.insert(QStringLiteral("PELLARO_SERVICE_URL"), *service);
    QProcess process;
    process.setProcessEnvironment(environment);
    // The directory macro has to expand to a string literal, as it is joined with the program name
    // at compile time.
    process.start(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-print-endpoints"), {});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << "a second read saw a changed environment";
    // The first line is the relay and the second the service. value() gives an empty string for a
    // missing line, so short output fails the comparisons and does not index out of range.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    Endpoints result;
    result.relay = lines.value(0);
    result.service = lines.value(1);
    result.log = QString::fromUtf8(process.readAllStandardError());
    result.warnings = result.log.count(QStringLiteral("Ignoring PELLARO_"));
    return result;
}

const QString defaultRelay = QStringLiteral("wss://relay.pellaro.invalid");
const QString defaultService = QStringLiteral("https://pellaro.invalid");

struct OverrideCase {
    QString value;
    QString expected; // empty: ignored, the default stays
};

// Each value overrides one endpoint and must leave the other at its default.
void expectOverrides(bool relay, const std::vector<OverrideCase>& cases) {
    for (const OverrideCase& c : cases) {
        const std::optional<QString> value = c.value;
        const Endpoints endpoints =
            relay ? endpointsWith(value, std::nullopt) : endpointsWith(std::nullopt, value);
        // An empty expectation marks a rejected value: the endpoint must then equal its default
        // and exactly one warning must appear. An accepted value must cause none.
        const bool accepted = !c.expected.isEmpty();
        const QString fallback = relay ? defaultRelay : defaultService;
        EXPECT_EQ(relay ? endpoints.relay : endpoints.service, accepted ? c.expected : fallback)
            << c.value.toStdString();
        EXPECT_EQ(relay ? endpoints.service : endpoints.relay, relay ? defaultService : defaultRelay)
            << c.value.toStdString();
        EXPECT_EQ(endpoints.warnings, accepted ? 0 : 1) << c.value.toStdString();
    }
}

} // namespace

TEST(ServiceEndpoints, WithoutOverridesAreTheBuiltInDefaults) {
    // The first value leaves the variables unset, the second sets them to an empty string. Both
    // mean no override, so an empty value gives no warning, unlike a rejected one.
    for (const std::optional<QString>& value :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        const Endpoints endpoints = endpointsWith(value, value);
        EXPECT_EQ(endpoints.relay, defaultRelay);
        EXPECT_EQ(endpoints.service, defaultService);
        EXPECT_EQ(endpoints.warnings, 0);
    }
}

TEST(ServiceEndpoints, RelayOverrideTakesOnlySchemeHostAndPortAndCleartextOnlyToLoopback) {
    expectOverrides(
        true,
        {
            {QStringLiteral("ws://127.0.0.1:8080"), QStringLiteral("ws://127.0.0.1:8080")},
            {QStringLiteral("wss://relay.example.org"), QStringLiteral("wss://relay.example.org")},
            {QStringLiteral("WSS://Relay.Example.org:443"), QStringLiteral("wss://relay.example.org:443")},
            {QStringLiteral("ws://[::1]:9000"), QStringLiteral("ws://[::1]:9000")},
            {QStringLiteral("ws://127.8.9.10:9000"), QStringLiteral("ws://127.8.9.10:9000")},
            {QStringLiteral("ws://LocalHost:9000"), QStringLiteral("ws://localhost:9000")},
            {QStringLiteral("ws://relay.example.org"), {}},
            {QStringLiteral("ws://192.168.1.20:8080"), {}},
            {QStringLiteral("ws://[::2]:9000"), {}},
            {QStringLiteral("ws://localhost.example.org"), {}},
            {QStringLiteral("ws://128.0.0.1"), {}},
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
        });
}

TEST(ServiceEndpoints, ServiceOverrideMustBeHttps) {
    expectOverrides(false,
                    {
                        {QStringLiteral("https://127.0.0.1:8443"), QStringLiteral("https://127.0.0.1:8443")},
                        {QStringLiteral("https://downloads.example.org"),
                         QStringLiteral("https://downloads.example.org")},
                        {QStringLiteral("http://downloads.example.org"), {}},
                        {QStringLiteral("wss://downloads.example.org"), {}},
                        {QStringLiteral("https://downloads.example.org/downloads"), {}},
                        {QStringLiteral("https://user@downloads.example.org"), {}},
                    });
}

TEST(ServiceEndpoints, RejectedValueIsNotLogged) {
    const QString secret = QStringLiteral("hunter2-relay-password");
    // The scheme and host would be accepted by themselves; the user name and password cause the
    // rejection. The warning has to name the variable without repeating its value.
    const Endpoints endpoints =
        endpointsWith(QStringLiteral("wss://me:%1@relay.example.org").arg(secret), std::nullopt);
    EXPECT_TRUE(endpoints.log.contains(QStringLiteral("Ignoring PELLARO_RELAY_URL")));
    EXPECT_FALSE(endpoints.log.contains(secret));
}
