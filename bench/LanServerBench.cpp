/*
 * Runs a real MacLocalServer inside the benchmark process and times it over loopback with plain
 * blocking sockets; one further benchmark parses WebSocket frames in memory without any socket.
 * main builds the application object, then one RunningServer, and publishes it through a global
 * pointer that the network benchmarks read for port, token and staging folder. Client and server
 * share the process, so the peak memory figures cover both sides. With "--serve" no benchmark
 * runs: the same server is started, its details are printed and the event loop keeps it alive for
 * an outside load generator.
 */
#include "BenchSupport.h"
#include "lan/MacLocalServer.h"
#include "lan/WebSocketFrame.h"
#include "lan/WebSocketMessageAssembler.h"
#include "relay/RoomCrypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The server's room and the clients' token both come from this one session; if they differed, the
// token sent would not belong to the installed room.
const RoomSession benchSession{QString(64, u'a'), QByteArray(32, 'k')};

// A server on a loopback port for the whole program, with its room installed.
struct RunningServer {
    // Declared before the server so that it is destroyed after it: the folder outlives the object
    // that was given its path.
    QTemporaryDir staging;
    std::unique_ptr<MacLocalServer> server;
    quint16 port = 0;
    QByteArray token;

    RunningServer() {
        server = std::make_unique<MacLocalServer>(QStringLiteral("bench-device"), QStringLiteral("Bench"),
                                                  staging.path());
        std::optional<quint16> reported;
        // The callback writes to a local of this constructor, so it has to be cleared below before
        // the constructor returns.
        server->onListeningChange = [&reported](std::optional<quint16> value) { reported = value; };
        server->update(benchSession);
        server->start(0);
        QElapsedTimer waited;
        waited.start();
        // No event loop is running yet, so events are pumped by hand until a port is reported.
        // After ten seconds without one the port stays 0.
        while (!reported && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        port = reported.value_or(0);
        server->onListeningChange = nullptr;
        token = RoomCrypto::lanAuthToken(benchSession.roomID, benchSession.key).toLatin1();
    }
};

// Made in main and gone before the application object: the server's thread needs it.
RunningServer* running = nullptr;

RunningServer& runningServer() {
    return *running;
}

// One blocking request and its whole answer up to the server's close; the answer's size.
qsizetype requestOnce(quint16 port, const QByteArray& request) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qsizetype received = 0;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(descriptor, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        // Overwritten by each receive, so a 1 GiB answer adds no client memory to the peak being
        // measured.
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(descriptor, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            received += n;
        }
    }
    ::close(descriptor);
    return received;
}

// "/health" over loopback, one connection per request as phones make them.
void healthOverLoopback(benchmark::State& state) {
    RunningServer& running = runningServer();
    const QByteArray request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pellaro-Auth: " + running.token + "\r\n\r\n";
    for (auto _ : state) {
        if (requestOnce(running.port, request) == 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is reported because much of the work happens on the server's thread, which the CPU
// time of the benchmark thread would leave out.
BENCHMARK(healthOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both sizes, 8 MiB and 1 GiB, are multiples of the 1 MiB chunks used below, so the loops produce
// exactly 8 or 1024 chunks and the total matches the announced Content-Length.
qsizetype fileSize() {
    return smallBenchmarkFixture() ? qsizetype(8) << 20 : qsizetype(1) << 30;
}

// The field name must include its colon. For "VmRSS:" and a line "VmRSS:   51200 kB", the first
// six characters are cut, the rest is trimmed to "51200 kB" and 51200 is returned. An unreadable
// file or absent field gives 0.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Starts measuring the peak resident memory from now on; gives the resident size now.
qint64 resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS:");
}

// With 51200 KiB resident before and a peak of 61440 KiB, the counter shows 10 MiB.
void reportPeakGrowth(benchmark::State& state, qint64 residentBefore) {
    state.counters["peakGrowthMiB"] = double(statusKiB("VmHWM:") - residentBefore) / 1024.0;
}

// The caller owns the descriptor and must close it.
int connectTo(quint16 port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return descriptor;
}

// An empty result stands for both a closed connection and an error.
QByteArray receiveSome(int descriptor) {
    char chunk[65536];
    const ssize_t n = ::recv(descriptor, chunk, sizeof(chunk), 0);
    return n > 0 ? QByteArray(chunk, n) : QByteArray();
}

// An upload slot, asked for over a WebSocket as a phone does.
QString grantSlot(RunningServer& running) {
    const int descriptor = connectTo(running.port);
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
                               "dGhlIHNhbXBsZSBub25jZQ==\r\nX-Pellaro-Auth: " +
                               running.token + "\r\n\r\n";
    ::send(descriptor, upgrade.constData(), size_t(upgrade.size()), MSG_NOSIGNAL);
    QByteArray received;
    while (!received.contains("\r\n\r\n"))
        received += receiveSome(descriptor);
    // Only the headers go; bytes of a first frame that arrived in the same receive stay for the
    // parser.
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    const QByteArray frame = WebSocketFrame::encodeMasked(WebSocketFrame::text, true,
                                                          "{\"type\":\"file-init\",\"reqId\":\"b\"}", 5);
    ::send(descriptor, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    WebSocketFrameParse parse;
    // A frame may arrive in pieces, so the whole buffer is parsed again after each receive until
    // one is complete or the peer stops sending.
    while ((parse = WebSocketFrame::parse(received)).status != WebSocketFrameParse::Status::frame) {
        const QByteArray more = receiveSome(descriptor);
        if (more.isEmpty())
            break;
        received += more;
    }
    ::close(descriptor);
    return QJsonDocument::fromJson(parse.frame.payload).object().value(QStringLiteral("key")).toString();
}

// A GET of a staged file as large as the largest upload, streamed from disk.
void getStagedFile(benchmark::State& state) {
    RunningServer& running = runningServer();
    const QString key = QStringLiteral("bench-staged-file");
    {
        QFile file(running.staging.path() + u'/' + key + QStringLiteral(".enc"));
        file.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 's');
        for (qsizetype written = 0; written < fileSize(); written += chunk.size())
            file.write(chunk);
    }
    const QByteArray request =
        "GET /api/files/" + key.toLatin1() + " HTTP/1.1\r\nX-Pellaro-Auth: " + running.token + "\r\n\r\n";
    const qint64 before = resetPeakResident();
    for (auto _ : state) {
        // A full answer is the file plus headers, so anything below the file size is an error
        // reply or a cut transfer.
        if (requestOnce(running.port, request) < fileSize()) {
            state.SkipWithError("short answer");
            break;
        }
    }
    reportPeakGrowth(state, before);
    state.SetBytesProcessed(state.iterations() * fileSize());
}
BENCHMARK(getStagedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A PUT of the largest upload, written straight to the staging folder.
void putLargestUpload(benchmark::State& state) {
    RunningServer& running = runningServer();
    const QByteArray chunk(1 << 20, 'u');
    const qint64 before = resetPeakResident();
    for (auto _ : state) {
        // Each upload uses a fresh key, and the WebSocket exchange that obtains it is kept out of
        // the timing.
        state.PauseTiming();
        const QString key = grantSlot(running);
        state.ResumeTiming();
        const int descriptor = connectTo(running.port);
        const QByteArray head = "PUT /api/files/" + key.toLatin1() +
                                " HTTP/1.1\r\nX-Pellaro-Auth: " + running.token +
                                "\r\nContent-Length: " + QByteArray::number(fileSize()) + "\r\n\r\n";
        ::send(descriptor, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        for (qsizetype sent = 0; sent < fileSize(); sent += chunk.size())
            ::send(descriptor, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        const QByteArray answer = receiveSome(descriptor);
        ::close(descriptor);
        if (!answer.startsWith("HTTP/1.1 204")) {
            state.SkipWithError("upload refused");
            break;
        }
        state.PauseTiming();
        // Removed after each round; otherwise the staging folder would grow by up to 1 GiB per
        // iteration.
        QFile::remove(running.staging.path() + u'/' + key + QStringLiteral(".enc"));
        state.ResumeTiming();
    }
    reportPeakGrowth(state, before);
    state.SetBytesProcessed(state.iterations() * fileSize());
}
BENCHMARK(putLargestUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of 262,144 bytes full of small masked text frames, consumed the way a connection does:
// frames parsed from an advancing offset, the buffer compacted once at the end.
void parseOneReadOfSmallFrames(benchmark::State& state) {
    QByteArray read;
    const QByteArray message = "{\"type\":\"ping\"}";
    // A masked frame here takes 2 header bytes, 4 mask bytes and 15 of payload, 21 in all, so the
    // loop stops at 12,480 frames or 262,080 bytes, within the intended read size.
    while (read.size() < 262'144 - 64)
        read += WebSocketFrame::encodeMasked(WebSocketFrame::text, true, message, 0x01020304);
    qsizetype frames = 0;
    for (auto _ : state) {
        QByteArray buffer = read;
        WebSocketMessageAssembler assembler;
        qsizetype offset = 0;
        for (;;) {
            WebSocketFrameParse parse = WebSocketFrame::parse(QByteArrayView(buffer).sliced(offset));
            if (parse.status != WebSocketFrameParse::Status::frame)
                break;
            offset += parse.consumed;
            benchmark::DoNotOptimize(assembler.accept(std::move(parse.frame)));
            ++frames;
        }
        // Removing each frame separately would shift the remaining bytes thousands of times per
        // read.
        buffer.remove(0, offset);
        benchmark::DoNotOptimize(buffer);
    }
    // The counter already runs across all iterations, so it is not multiplied by them as the byte
    // count is.
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(state.iterations() * read.size());
}
BENCHMARK(parseOneReadOfSmallFrames)->Unit(benchmark::kMicrosecond);

// For bench/lan-http-vs-nginx.sh: serves until standard input closes, after printing
// "port N token T staging FOLDER".
int serve() {
    RunningServer server;
    std::printf("port %u token %s staging %s\n", unsigned(server.port), server.token.constData(),
                qPrintable(server.staging.path()));
    // Output to a pipe is buffered, and a script waiting for this line would otherwise not see it
    // while the loop runs.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            // A closed input stays readable, so the notifier would keep firing until the loop
            // ends. Bytes that do arrive are read and ignored.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Checked before the benchmark library sees the arguments, as it would report this flag as
    // unrecognized.
    if (argc > 1 && QByteArrayView(argv[1]) == "--serve")
        return serve();
    RunningServer server;
    running = &server;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    running = nullptr;
    return 0;
}
