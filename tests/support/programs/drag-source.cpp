// A stand-in for a file manager the user drags files out of: one window that, once the mouse is
// pressed in it and moved, drags the files named on its command line as text/uri-list over XDND.
//
//   pellaro-test-drag-source FILE...
//
// Prints "ready X Y WIDTH HEIGHT" (its window on the root, once mapped) and, when a drag ends,
// "dropped ACTION" (the Qt drop action the target chose, 0 for none). It ends when standard input
// closes.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

namespace {

void answer(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class DragSource final : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { m_pressed = event->button() == Qt::LeftButton; }
    void mouseMoveEvent(QMouseEvent*) override {
        if (!m_pressed)
            return;
        m_pressed = false;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        answer("dropped " + QByteArray::number(static_cast<int>(action)));
    }

private:
    QList<QUrl> m_urls;
    bool m_pressed = false;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int index = 1; index < argc; ++index)
        urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[index])));
    DragSource window(urls);
    window.setWindowTitle(QStringLiteral("Drag source"));
    window.resize(160, 160);
    window.move(20, 20);
    window.show();
    QTimer::singleShot(500, &window, [&window] {
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        answer(QStringLiteral("ready %1 %2 %3 %4")
                   .arg(origin.x())
                   .arg(origin.y())
                   .arg(window.width())
                   .arg(window.height())
                   .toUtf8());
    });
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QApplication::quit();
    });
    return application.exec();
}
