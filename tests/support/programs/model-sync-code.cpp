// model-sync-code COMMAND...
// Builds the application model in the current home and runs each command on it, printing one JSON
// line after each: {"command", "alert", "syncCode", "cloudSyncEnabled", "cursorStored"}.
//   apply CODE   sets the sync code field to CODE and applies it
//   enable       turns cloud sync on
// Sync talks to a relay address on 127.0.0.1 where nothing listens.
#include "ClipboardAppModel.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ClipboardSyncCoordinatorSettings settings;
    settings.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9"));
    auto owned = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")}, settings);
    ClipboardAppModel& model = *owned;

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString command = arguments[index];
        if (command == QStringLiteral("apply") && index + 1 < arguments.size()) {
            model.setSyncCode(arguments[++index]);
            model.applySyncCode();
        } else if (command == QStringLiteral("enable")) {
            model.setCloudSyncEnabled(true);
        } else {
            std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
            return 2;
        }
        const QJsonObject state{
            {QStringLiteral("command"), command},
            {QStringLiteral("alert"), model.alertMessage().value_or(QString())},
            {QStringLiteral("syncCode"), model.syncCode()},
            {QStringLiteral("cloudSyncEnabled"), model.cloudSyncEnabled()},
            {QStringLiteral("cursorStored"),
             UserDefaults::standard().integerValue(ClipboardAppModel::cloudHistoryCursorKey).has_value()}};
        std::printf("%s\n", QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        model.setAlertMessage(std::nullopt);
    }
    owned.reset();
    // A sync start still deriving its session comes back, finds its coordinator gone and ends.
    QThreadPool::globalInstance()->waitForDone();
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::sendPostedEvents();
    return 0;
}
