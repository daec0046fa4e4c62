#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "history/LocalDataCipher.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessPrivacy.h"
#include "shell/AppDelegate.h"
#include "shell/ReopenChannel.h"
#include "shell/TerminationSignals.h"

#include <QApplication>
#include <QFile>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Pellaro is an X11 program: without a display there is no clipboard to watch and no hot key, so
// say so plainly instead of letting Qt abort.
bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// The history could not be opened: nothing else of the program is up yet, so say why and stop.
int reportStartupFailure(const QString& text) {
    std::fprintf(stderr, "pellaro: %s\n", qPrintable(text));
    return 1;
}

// Why the lock file could not be made: the same write in the same folder says what the system says.
QString lockWriteFailure(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.Pellaro.lock-check"));
    QString reason;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate) || probe.write("x", 1) != 1 || !probe.flush())
        reason = probe.errorString();
    probe.close();
    probe.remove();
    return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

} // namespace

int main(int argc, char** argv) {
    // Until the event loop runs, a request to end is honoured at once.
    TerminationSignals::exitAtOnceUntilTheLoopRuns();
    // Before anything is read: a crash must never write clips or keys into a core file.
    if (!ProcessPrivacy::forbidCoreDumps())
        std::fputs("pellaro: could not turn off core dumps\n", stderr);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (!hasDisplay()) {
        std::fputs("pellaro: no X display (DISPLAY is unset or unreachable); Pellaro needs an X11 session.\n",
                   stderr);
        return 1;
    }

    Log::install();
    if (!Paths::ensurePrivateFolder(Paths::applicationSupport())) {
        std::fprintf(stderr, "pellaro: could not create the data folder %s\n",
                     qPrintable(Paths::applicationSupport()));
        return 1;
    }

    // One instance per user: a second one must never replace or open a database the first has open.
    // Held until the process ends. A lock whose holder has died is taken over; one held by a live
    // process never goes stale, however old. A later launch asks the running instance to show itself.
    const QString lockPath = Paths::applicationSupport() + QStringLiteral("/Pellaro.lock");
    QLockFile instanceLock(lockPath);
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        switch (instanceLock.error()) {
        case QLockFile::LockFailedError: {
            qint64 holder = 0;
            QString host;
            QString application;
            // A lock whose holder cannot be told is no proof that Pellaro runs: say what is wrong.
            if (!instanceLock.getLockInfo(&holder, &host, &application)) {
                std::fprintf(stderr,
                             "pellaro: the lock file %s cannot be read; if Pellaro is not running, remove "
                             "it and start again.\n",
                             qPrintable(lockPath));
                return 1;
            }
            if (ReopenChannel::tellRunningInstance())
                std::fputs(
                    "pellaro: Pellaro is already running for this user; it was asked to show itself.\n",
                    stderr);
            else
                std::fputs("pellaro: Pellaro is already running for this user.\n", stderr);
            return 0;
        }
        case QLockFile::PermissionError:
            std::fprintf(stderr, "pellaro: no permission to create the lock file %s\n", qPrintable(lockPath));
            return 1;
        case QLockFile::NoError:
        case QLockFile::UnknownError:
            break;
        }
        std::fprintf(stderr, "pellaro: could not create the lock file %s: %s\n", qPrintable(lockPath),
                     qPrintable(lockWriteFailure(Paths::applicationSupport())));
        return 1;
    }
    Paths::makeFilePrivate(lockPath);
    TerminationSignals::releaseOnEarlyExit(QFile::encodeName(lockPath));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellaro"));
    QApplication::setOrganizationDomain(QStringLiteral("brisden.com"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    const QPointer<AppDelegate> weakDelegate(&delegate);
    // Listening before the model is built, so a later launch is heard however long start-up takes;
    // what it asks runs once the event loop does.
    ReopenChannel reopen;
    reopen.onReopen = [weakDelegate] {
        if (weakDelegate)
            weakDelegate->handleReopen();
    };
    if (!reopen.listen())
        qCWarning(logApplication) << "Could not listen for later launches at"
                                  << ReopenChannel::defaultSocketPath();
    // The system's request to end runs the same termination as Quit, and ends with status 0.
    TerminationSignals terminationSignals;
    terminationSignals.onSignal = [weakDelegate](int) {
        if (weakDelegate)
            weakDelegate->quitApplication();
    };

    delegate.applicationWillFinishLaunching();
    // The one model, built under the lock (its start-up runs the legacy migration and opens the
    // history) and gone before the application object.
    std::unique_ptr<ClipboardAppModel> model;
    try {
        model = std::make_unique<ClipboardAppModel>();
    } catch (const ClipboardHistoryStoreError& error) {
        return reportStartupFailure(error.localizedDescription());
    } catch (const LocalDataCipherError& error) {
        return reportStartupFailure(error.localizedDescription());
    }
    delegate.applicationDidFinishLaunching();
    // For the start-up benchmark alone: say when the event loop first turns, then leave as Quit does.
    if (qEnvironmentVariableIsSet("PELLARO_STARTUP_PROBE"))
        QTimer::singleShot(0, &app, [] {
            std::fputs("pellaro: event loop running\n", stderr);
            QApplication::quit();
        });
    const int status = QApplication::exec();
    // Termination ran as the loop ended; the delegate holds nothing of the model any more.
    delegate.applicationWillTerminate();
    model.reset();
    return status;
}
