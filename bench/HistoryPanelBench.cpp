#include "BenchSupport.h"
#include "history/ClipboardClip.h"
#include "panel/ClipPreviewCache.h"
#include "panel/ClipSearchIndex.h"
#include "panel/ClipboardCardStrip.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

// What the history panel does per keystroke and when it opens, over a full list of clips with large
// texts and images: filter and search the list, then build the strip's cards. Goal: BM_OpenPanel
// (the first showing of 500 clips) <= 30 ms; texts are folded only at a search's first keystroke,
// which BM_FirstKeystroke measures.

namespace {

constexpr qsizetype kKiB = 1024;

QString words(qsizetype bytes, int seed) {
    static const QStringList vocabulary{
        QStringLiteral("Meeting"), QStringLiteral("notes"),   QStringLiteral("invoice"),
        QStringLiteral("draft"),   QStringLiteral("Budget"),  QStringLiteral("summary"),
        QStringLiteral("release"), QStringLiteral("plan"),    QStringLiteral("Review"),
        QStringLiteral("agenda"),  QStringLiteral("quarter"), QStringLiteral("report")};
    QString text;
    text.reserve(bytes);
    for (int i = seed; text.size() < bytes; ++i) {
        text.append(vocabulary[i % vocabulary.size()]);
        text.append(i % 13 == 0 ? QLatin1Char('\n') : QLatin1Char(' '));
    }
    text.truncate(bytes);
    return text;
}

// The model's list: pinned first, then newest first. Every tenth clip an image, every tenth but one a
// file; texts mostly a few KiB, every twenty-fifth as large as a clip may be.
const QList<ClipboardClip>& history() {
    static const QList<ClipboardClip> clips = [] {
        const bool small = smallBenchmarkFixture();
        const int count = small ? 50 : 500;
        const qsizetype largest = small ? 6 * kKiB : ClipboardClip::maximumTextByteCount;
        const QByteArray photo = benchmarkPhotoBytes(small ? 1 : 7);
        QList<ClipboardClip> list;
        const Timestamp now = Timestamp::now();
        for (int i = 0; i < count; ++i) {
            ClipboardClip clip;
            clip.id = QUuid::createUuid();
            clip.createdAt = now.addingSeconds(-60.0 * i);
            clip.updatedAt = clip.createdAt;
            clip.sourceAppName = QStringLiteral("Editor");
            clip.sourceDevice = QStringLiteral("Workstation");
            clip.isPinned = i < 3;
            if (i % 10 == 5) {
                clip.kind = ClipboardClipKind::image;
                clip.data = photo;
                clip.mimeType = QStringLiteral("image/jpeg");
            } else if (i % 10 == 6) {
                clip.kind = ClipboardClipKind::file;
                clip.data = QByteArray(16 * kKiB, 'x');
                clip.fileName = QStringLiteral("Document %1.pdf").arg(i);
                clip.mimeType = QStringLiteral("application/pdf");
            } else {
                clip.kind = ClipboardClipKind::text;
                clip.text = words(i % 25 == 0 ? largest : (i % 20 + 1) * kKiB, i);
            }
            clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
            list.append(clip);
        }
        return list;
    }();
    return clips;
}

// Typing a word and deleting it again, one keystroke per step.
const QStringList& keystrokes() {
    static const QStringList typed = [] {
        QStringList steps;
        const QString word = QStringLiteral("quarterly budget");
        for (qsizetype i = 1; i <= word.size(); ++i)
            steps.append(word.left(i));
        for (qsizetype i = word.size() - 1; i >= 0; --i)
            steps.append(word.left(i));
        return steps;
    }();
    return typed;
}

// The panel's parts over the history, indexed as an open panel keeps them.
struct OpenPanel {
    OpenPanel() : strip(&previews) {
        index.update(history());
        strip.resize(1180, 260);
    }
    // One change of the list: filter and search, then build the strip's cards.
    qsizetype show(ClipboardHistoryFilter filter, const QString& query) {
        const QList<ClipboardClip> listed = index.filtered(history(), filter, query);
        strip.setClips(listed);
        // The cards given up go now, as the event loop would take them between keystrokes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return listed.size();
    }

    ClipSearchIndex index;
    ClipPreviewCache previews;
    ClipboardCardStrip strip;
};

// One iteration is one keystroke: its time is the time per keystroke.
void BM_SearchKeystroke(benchmark::State& state) {
    OpenPanel panel;
    qsizetype step = 0;
    for (auto _ : state) {
        const QString& query = keystrokes()[step++ % keystrokes().size()];
        benchmark::DoNotOptimize(panel.show(ClipboardHistoryFilter::clipboard, query));
    }
    state.counters["clips"] = static_cast<double>(history().size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_SwitchTab(benchmark::State& state) {
    OpenPanel panel;
    qsizetype step = 0;
    for (auto _ : state) {
        const auto filter = ClipboardHistoryFilters::allCases[static_cast<size_t>(
            step++ % static_cast<qsizetype>(ClipboardHistoryFilters::allCases.size()))];
        benchmark::DoNotOptimize(panel.show(filter, QString()));
    }
}
BENCHMARK(BM_SwitchTab)->Unit(benchmark::kMillisecond);

// The first showing of a list: the visible cards built with their images decoded; no text is folded.
void BM_OpenPanel(benchmark::State& state) {
    for (auto _ : state) {
        OpenPanel panel;
        // Images first, so the visible cards decode some.
        benchmark::DoNotOptimize(panel.show(ClipboardHistoryFilter::images, QString()));
    }
}
BENCHMARK(BM_OpenPanel)->Unit(benchmark::kMillisecond);

// The first keystroke of a search in a panel just opened: every listed text is folded then.
void BM_FirstKeystroke(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto panel = std::make_unique<OpenPanel>();
        panel->show(ClipboardHistoryFilter::clipboard, QString());
        state.ResumeTiming();
        benchmark::DoNotOptimize(panel->show(ClipboardHistoryFilter::clipboard, QStringLiteral("m")));
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

// Cards are widgets: they need the application object.
int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
