// A stand-in for an application the user pastes into: one window with one text field.
//
//   pellaro-test-text-field [TITLE]
//
// Prints "ready WINDOW" once its window is mapped, then "text BASE64" (the field's whole text as
// base64 of UTF-8) after every change of the field. Reads commands from standard input, one a line:
// "activate" (asks the window manager to activate the window; answers "activated" once it is active,
// else "activate-failed"); "guard WINDOW" (from then on, whenever WINDOW becomes the active window,
// takes the activation back at once; answers "guarding"); "quit". It ends when standard input closes.
#include "platform/RunningApplication.h"
#include "platform/Workspace.h"
#include "platform/X11.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <unistd.h>

namespace {

void answer(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Text field"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.resize(420, 80);
    window.show();
    field->setFocus();
    QObject::connect(field, &QLineEdit::textChanged, &window,
                     [](const QString& text) { answer("text " + text.toUtf8().toBase64()); });

    Workspace workspace;
    const quint32 ownWindow = static_cast<quint32>(window.winId());
    const auto activate = [&workspace, ownWindow] {
        RunningApplication self;
        self.window = ownWindow;
        workspace.activate(self);
    };

    quint32 guarded = 0;
    QTimer guard;
    guard.setInterval(2);
    QObject::connect(&guard, &QTimer::timeout, &window, [&] {
        if (guarded != 0 && X11::activeWindow() == guarded)
            activate();
    });

    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QApplication::quit();
            return;
        }
        input.append(buffer, count);
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "quit") {
                QApplication::quit();
            } else if (command == "activate") {
                activate();
                QElapsedTimer waited;
                waited.start();
                while (X11::activeWindow() != ownWindow && waited.elapsed() < 5000)
                    QApplication::processEvents(QEventLoop::AllEvents, 10);
                answer(X11::activeWindow() == ownWindow ? "activated" : "activate-failed");
            } else if (command.startsWith("guard ")) {
                guarded = command.mid(6).toUInt();
                guard.start();
                answer("guarding");
            }
        }
    });

    // Ready once the window manager has mapped the window.
    QTimer ready;
    ready.setInterval(10);
    QObject::connect(&ready, &QTimer::timeout, &window, [&] {
        if (!window.isVisible() || !window.windowHandle()->isExposed())
            return;
        ready.stop();
        answer("ready " + QByteArray::number(ownWindow));
    });
    ready.start();
    return application.exec();
}
