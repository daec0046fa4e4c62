#include "BenchSupport.h"
#include "platform/Pasteboard.h"
#include "relay/RoomMessage.h"
#include "windows/MacTransferBubble.h"
#include "windows/TransferMessageList.h"
#include "windows/TransferPreviewCache.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <benchmark/benchmark.h>
#include <memory>

// The transfer window's conversation at its fullest: open it on a long list of texts and photos,
// then scroll through it page by page, repainting each page. Previews are decoded once per image
// that comes into view and never at paint time.

namespace {

// Every fourth message a photo with its preview, the others texts of a few lines; own and received
// alternate.
const QList<RoomMessage>& conversation() {
    static const QList<RoomMessage> messages = [] {
        const int count = smallBenchmarkFixture() ? 60 : 1000;
        QList<QByteArray> photos;
        for (int seed = 0; seed < 8; ++seed)
            photos.append(benchmarkPhotoBytes(seed));
        QList<RoomMessage> list;
        for (int i = 0; i < count; ++i) {
            RoomMessage message;
            message.id = QStringLiteral("message-%1").arg(i);
            message.timestamp = Timestamp::fromSecondsSince1970(1'700'000'000 + i * 60);
            message.isMine = i % 2 == 0;
            message.sourceDevice = QStringLiteral("Ann's iPhone");
            if (i % 4 == 3) {
                const QByteArray& photo = photos[i % photos.size()];
                message.content = MessageContent::file(FileMetadata{QStringLiteral("IMG_%1.jpg").arg(i),
                                                                    photo.size(),
                                                                    QStringLiteral("image/jpeg"),
                                                                    {},
                                                                    {},
                                                                    std::nullopt});
                // Copies of their own, as photos read from disk are.
                message.previewData = QByteArray(photo.constData(), photo.size());
            } else {
                message.content = MessageContent::text(
                    QStringLiteral("Message %1: the plan for the day, with a line or two more to wrap.")
                        .arg(i)
                        .repeated(1 + i % 3));
            }
            list.append(message);
        }
        return list;
    }();
    return messages;
}

struct OpenList {
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    std::unique_ptr<TransferMessageList> list;

    OpenList() : list(std::make_unique<TransferMessageList>(&previews, &pasteboard)) {
        list->resize(520, 560);
        list->setMessages(conversation());
        list->show();
        QCoreApplication::processEvents();
        list->repaint();
    }

    // The photos built at the moment.
    void countShownImages(QSet<QString>& shown) const {
        for (const MacTransferBubble* bubble : list->builtBubbles()) {
            if (bubble->message().previewData)
                shown.insert(bubble->message().id);
        }
    }
};

void BM_OpenTransferWindow(benchmark::State& state) {
    for (auto _ : state) {
        OpenList open;
        benchmark::DoNotOptimize(open.list->builtBubbles().size());
    }
}
BENCHMARK(BM_OpenTransferWindow)->Unit(benchmark::kMillisecond);

void BM_ScrollTransferWindowPageByPage(benchmark::State& state) {
    OpenList open;
    QScrollBar* bar = open.list->verticalScrollBar();
    QSet<QString> shown;
    for (auto _ : state) {
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            open.list->viewport()->repaint();
            open.countShownImages(shown);
        }
        bar->setValue(bar->maximum());
        open.list->viewport()->repaint();
        open.countShownImages(shown);
    }
    // Each photo decoded once, when it first came into view: as many decodes as photos shown.
    state.counters["decodes"] = static_cast<double>(open.previews.decodeCount());
    state.counters["imagesShown"] = static_cast<double>(shown.size());
    if (open.previews.decodeCount() != shown.size())
        state.SkipWithError("a preview was decoded more than once");
}
BENCHMARK(BM_ScrollTransferWindowPageByPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
