// Start-up of the real program over a history of 5,000 clips (500 of them ~200 KB screenshots) in
// the private session, timed from the start of the process to its first event-loop turn, beside a
// bare Qt Widgets program timed the same way. Goal: BM_PellaroStartup <= 3 x BM_BareQtStartup. With
// CI set the history is small, so the run only shows that nothing rotted.
#include "BenchSupport.h"
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr char bareReferenceArgument[] = "--bare-qt-reference";
constexpr char startedLine[] = "event loop running";

// The program under test reads this environment variable only to say when its loop first turns.
constexpr char probeVariable[] = "PELLARO_STARTUP_PROBE";

QString platform() {
    return qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
}

// A home of its own with the history in place and onboarding done, so start-up is a later start.
struct Home {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/pellaro-startup-XXXXXX")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    Home() {
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = folder.path() + u'/' + QString::fromLatin1(variable);
            qputenv(variable, QFile::encodeName(path));
            environment.insert(QString::fromLatin1(variable), path);
        }
        const bool small = smallBenchmarkFixture();
        const int total = small ? 500 : 5'000;
        QRandomGenerator random(5);
        ClipboardHistoryStore store;
        for (int index = 0; index < total; ++index) {
            ClipboardClip clip;
            clip.id = QUuid::createUuid();
            clip.createdAt = Timestamp::now().addingSeconds(-double(total - index));
            clip.updatedAt = clip.createdAt;
            clip.sourceDevice = QStringLiteral("Bench");
            clip.syncState = ClipboardSyncState::localOnly;
            if (index % 10 == 0) {
                QByteArray bytes(small ? 20'000 : 200'000, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
                clip.kind = ClipboardClipKind::image;
                clip.data = bytes;
                clip.fileName = QStringLiteral("Clipboard Image.png");
                clip.mimeType = QStringLiteral("image/png");
            } else {
                clip.kind = ClipboardClipKind::text;
                clip.text = QStringLiteral("clip %1 ").arg(index).repeated(1 + index % 40);
            }
            clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
            store.save(clip);
        }
        UserDefaults::standard().setBool(ClipboardAppModel::hasCompletedOnboardingKey, true);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform());
        environment.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    }
};

Home& home() {
    static Home shared;
    return shared;
}

// Runs the program until it says its loop turned; the time from start to that line, or a negative
// time when it never came.
double secondsToFirstTurn(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(home().environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The line comes on standard error; waiting for reads watches the current channel.
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray error;
    double seconds = -1;
    while (process.waitForReadyRead(30'000) || process.bytesAvailable() > 0) {
        error += process.readAllStandardError();
        if (error.contains(startedLine)) {
            seconds = double(timer.nsecsElapsed()) / 1e9;
            break;
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished();
    }
    if (seconds < 0)
        std::fprintf(stderr, "%s did not start: %s\n", qPrintable(program), error.constData());
    return seconds;
}

void measure(benchmark::State& state, const QString& program, const QStringList& arguments) {
    home();
    for (auto _ : state) {
        const double seconds = secondsToFirstTurn(program, arguments);
        if (seconds < 0) {
            state.SkipWithError("the program did not reach its event loop");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_PellaroStartup(benchmark::State& state) {
    measure(state, QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
}

void BM_BareQtStartup(benchmark::State& state) {
    measure(state, QCoreApplication::applicationFilePath(), {QString::fromLatin1(bareReferenceArgument)});
}

// The reference: a Qt Widgets program with one window, saying when its loop first turns.
int runBareReference(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    QTimer::singleShot(0, &application, [] {
        std::fprintf(stderr, "reference: %s\n", startedLine);
        QApplication::quit();
    });
    return QApplication::exec();
}

} // namespace

BENCHMARK(BM_PellaroStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareQtStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], bareReferenceArgument) == 0)
        return runBareReference(argc, argv);
    return runBenchmarksWithApplication(argc, argv);
}
