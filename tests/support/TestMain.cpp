#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test executable starts here. Tests create real files, keyring items and X clients, so they
// only ever run inside scripts/test-session, whose HOME, display, bus and keyring are throw-away.
int main(int argc, char** argv) {
    if (qEnvironmentVariable("PELLARO_TEST_SESSION") != QLatin1String("1")) {
        std::fprintf(stderr,
                     "These tests run only inside the private test session: "
                     "scripts/test-session %s\n",
                     argv[0]);
        return 2;
    }

    // One home per test process, so tests that run side by side never share files.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pellaro-test-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "could not create a temporary home\n");
        return 2;
    }
    const QByteArray root = home.path().toUtf8();
    const auto setFolder = [&root](const char* variable, const char* relative) {
        const QByteArray path = root + relative;
        QDir().mkpath(QString::fromUtf8(path));
        QFile::setPermissions(QString::fromUtf8(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, path);
    };
    setFolder("HOME", "/home");
    setFolder("XDG_CONFIG_HOME", "/home/.config");
    setFolder("XDG_DATA_HOME", "/home/.local/share");
    setFolder("XDG_CACHE_HOME", "/home/.cache");
    setFolder("XDG_STATE_HOME", "/home/.local/state");
    setFolder("XDG_RUNTIME_DIR", "/runtime");

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
