#pragma once

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

// CI, and the test run that only checks the benchmarks still work, use small fixtures; a benchmark
// run by hand measures the full ones.
inline bool smallBenchmarkFixture() {
    return qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("PELLARO_BENCH_SMOKE");
}

// The main of a benchmark whose code needs the application object (widgets, the clipboard), on the
// offscreen platform unless another is asked for.
inline int runBenchmarksWithApplication(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One bare AES-256-GCM pass over the bytes into a buffer of their size plus the tag, straight
// through OpenSSL: the floor that our sealing and opening are measured against.
inline void bareAesGcmPass(EVP_CIPHER_CTX* context, const QByteArray& key, const QByteArray& plaintext,
                           QByteArray& out) {
    const QByteArray nonce(12, '\x01');
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(plaintext.constData()), int(plaintext.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
    benchmark::DoNotOptimize(out.data());
}

// A 1600 × 1200 JPEG photo of a gradient, its colours from the seed.
inline QByteArray benchmarkPhotoBytes(int seed) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1600, 1200);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 180, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 120, 90));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}
