// What a poll costs: idle (no change, the common case), a change that becomes a text clip, and one
// that reads a copied file.
#include "history/ClipboardMonitor.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>

namespace {

// The clipboard takes ownership of the mime object, so a new one is made for each offer and not
// deleted here.
void offer(const QString& format, const QByteArray& data) {
    auto* mime = new QMimeData;
    mime->setData(format, data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

// Nothing is offered inside the loop, so the polls measured have no new copy from this benchmark
// to handle.
void idlePoll(benchmark::State& state) {
    Pasteboard pasteboard;
    Workspace workspace;
    ClipboardMonitor monitor(pasteboard, workspace, ClipboardCapturePolicy{});
    for (auto _ : state)
        monitor.poll();
}
BENCHMARK(idlePoll);

void textCapture(benchmark::State& state) {
    Pasteboard pasteboard;
    Workspace workspace;
    ClipboardMonitor monitor(pasteboard, workspace, ClipboardCapturePolicy{});
    qsizetype captured = 0;
    // Adding up sizes gives the callback a visible result. It dereferences the text, so it relies
    // on each capture here being a text clip.
    monitor.onCapture = [&captured](const ClipboardClip& clip) { captured += clip.text->size(); };
    const QByteArray text(4096, 'a');
    for (auto _ : state) {
        // The offer is inside the timed loop, so each iteration's time covers placing 4,096
        // characters on the clipboard as well as the poll.
        offer(QStringLiteral("text/plain"), text);
        monitor.poll();
    }
    benchmark::DoNotOptimize(captured);
}
BENCHMARK(textCapture);

void fileCapture(benchmark::State& state) {
    // 1 MiB when CI is set, even to an empty value, and otherwise 32 MiB, which is 33,554,432
    // bytes.
    const qsizetype size = qEnvironmentVariableIsSet("CI") ? 1 << 20 : 32 << 20;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copied.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'x'));
    // Closing flushes the buffered bytes, so the polls find the whole file on disk.
    file.close();
    Pasteboard pasteboard;
    Workspace workspace;
    ClipboardMonitor monitor(pasteboard, workspace, ClipboardCapturePolicy{});
    qsizetype captured = 0;
    monitor.onCapture = [&captured](const ClipboardClip& clip) { captured += clip.data->size(); };
    for (auto _ : state) {
        offer(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(path).toEncoded());
        monitor.poll();
    }
    // Reports throughput as well as time: ten iterations at 1 MiB count as 10,485,760 bytes.
    state.SetBytesProcessed(state.iterations() * size);
    benchmark::DoNotOptimize(captured);
}
BENCHMARK(fileCapture);

} // namespace

int main(int argc, char** argv) {
    // Must precede the application object, which picks its platform when constructed. It replaces
    // a value already in the environment, so the run needs no display and leaves the desktop's
    // clipboard alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
