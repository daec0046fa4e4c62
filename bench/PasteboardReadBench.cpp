// What reading one clipboard change costs in memory: the peak resident size of the process after
// capture reads a 1 KB text offered by another application, then after it reads a 50 MB one. The
// large offer is over capture's text bound, so it must be given up without being held.
#include "history/ClipboardMonitor.h"
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sys/resource.h>

namespace {

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Offers size bytes of text on the clipboard through xclip, which keeps serving it in the background.
// The text goes to xclip through a file written a megabyte at a time, so none of it is in our memory.
bool offer(Pasteboard& pasteboard, qsizetype size) {
    QTemporaryFile file;
    if (!file.open())
        return false;
    const QByteArray block(1 << 20, 'x');
    for (qsizetype written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<qsizetype>(block.size(), size - written));
    file.flush();
    const qint64 before = pasteboard.changeCount();
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                 QStringLiteral("-t"), QStringLiteral("UTF8_STRING"), file.fileName()});
    if (!xclip.waitForFinished(60000) || xclip.exitCode() != 0)
        return false;
    const QDeadlineTimer deadline(10000);
    while (pasteboard.changeCount() == before && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pasteboard.changeCount() != before;
}

void readOffer(benchmark::State& state, qsizetype size) {
    Pasteboard pasteboard;
    if (!offer(pasteboard, size)) {
        state.SkipWithError("xclip could not offer the text (no X display?)");
        return;
    }
    const double before = peakResidentMiB();
    qsizetype read = 0;
    for (auto _ : state) {
        Pasteboard::Reading reading = pasteboard.beginReading(ClipboardMonitor::captureLimits());
        const std::optional<QString> text = reading.string();
        read += text ? text->size() : 0;
    }
    benchmark::DoNotOptimize(read);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
    std::printf("peak RSS after reading a %lld-byte offer: %.1f MiB (grew %.1f MiB while reading)\n",
                static_cast<long long>(size), peakResidentMiB(), peakResidentMiB() - before);
}

// In this order: the small offer sets the baseline the large one is compared with.
BENCHMARK_CAPTURE(readOffer, offer_1KB, 1'000)->Iterations(20);
// xclip serves one request at a time and keeps waiting on a transfer we gave up: one read it is,
// as capture makes one per change.
BENCHMARK_CAPTURE(readOffer, offer_50MB, 50'000'000)->Iterations(1);

// For comparison, last, as its peak stays: Qt's own clipboard, which takes the whole value first.
void qtReadsWholeOffer(benchmark::State& state) {
    Pasteboard pasteboard;
    if (!offer(pasteboard, 50'000'000)) {
        state.SkipWithError("xclip could not offer the text (no X display?)");
        return;
    }
    const double before = peakResidentMiB();
    qsizetype read = 0;
    for (auto _ : state)
        read += QGuiApplication::clipboard()
                    ->mimeData(QClipboard::Clipboard)
                    ->data(Pasteboard::stringType)
                    .size();
    benchmark::DoNotOptimize(read);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
    std::printf("peak RSS after Qt read the 50000000-byte offer whole: %.1f MiB (grew %.1f MiB)\n",
                peakResidentMiB(), peakResidentMiB() - before);
}
BENCHMARK(qtReadsWholeOffer)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Read over X, as the program does: another client owns the clipboard.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
