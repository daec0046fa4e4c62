// From a copy in another application to the clip's row in the history, on the private X server:
// xclip takes the clipboard and the model, running as the program does, captures, stores and lists
// the text. Beside it the bare reference: a program that only waits for QClipboard::changed and reads
// the text, timed the same way. Goals: median <= 30 ms (the reference's is the floor), worst <= the
// 0.45 s poll. The counters print the median and the worst of the copies.
#include "BenchSupport.h"
#include "ClipboardAppModel.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int copies = 20;

// Starts xclip as the clipboard's new owner of the text; it serves it from the background.
bool copyWithXclip(const QByteArray& text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                 QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    if (!xclip.waitForStarted(5'000))
        return false;
    xclip.write(text);
    xclip.closeWriteChannel();
    return xclip.waitForFinished(5'000) && xclip.exitCode() == 0;
}

// Copies `copies` texts one after another; `arrived` tells whether a text has reached its place.
// Each iteration's time runs from the copy to its arrival.
void measure(benchmark::State& state, const std::function<bool(const QString&)>& arrived) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs the private session's X server");
        return;
    }
    std::vector<double> seconds;
    int serial = 0;
    for (auto _ : state) {
        const QString text =
            QStringLiteral("latency %1 %2").arg(QCoreApplication::applicationPid()).arg(++serial);
        QElapsedTimer timer;
        timer.start();
        if (!copyWithXclip(text.toUtf8())) {
            state.SkipWithError("xclip could not take the clipboard");
            return;
        }
        while (!arrived(text) && timer.elapsed() < 5'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!arrived(text)) {
            state.SkipWithError("the copy never arrived");
            return;
        }
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
    state.counters["worst_ms"] = seconds.back() * 1e3;
}

void BM_CopyToHistoryRow(benchmark::State& state) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pellaro-latency-XXXXXX"));
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(folder.path() + u'/' + QString::fromLatin1(variable)));
    UserDefaults::standard().setBool(ClipboardAppModel::hasCompletedOnboardingKey, true);
    ClipboardAppModel model(
        {QStringLiteral("pellaro-bench"), QStringLiteral("--skip-legacy-sandbox-migration")});
    measure(state, [&model](const QString& text) {
        return !model.clips().isEmpty() && model.clips().first().text == std::optional<QString>(text);
    });
}

void BM_BareClipboardChanged(benchmark::State& state) {
    QString latest;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMetaObject::Connection connection =
        QObject::connect(clipboard, &QClipboard::changed, [&latest, clipboard](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                latest = clipboard->text(QClipboard::Clipboard);
        });
    measure(state, [&latest](const QString& text) { return latest == text; });
    QObject::disconnect(connection);
}

} // namespace

BENCHMARK(BM_CopyToHistoryRow)->UseManualTime()->Iterations(copies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareClipboardChanged)->UseManualTime()->Iterations(copies)->Unit(benchmark::kMillisecond);

// The clipboard is the X server's: the xcb platform wherever a display is reachable.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    return runBenchmarksWithApplication(argc, argv);
}
