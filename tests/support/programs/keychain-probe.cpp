// Asks the keyring from a process of its own, so a test can run it against a bus that is not there.
//   keychain-probe read ACCOUNT   prints found, notFound or unavailable
//   keychain-probe store PATH     opens a history store at PATH with the keyring's key; prints "opened"
//                                 or the error's text
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 2;
    if (arguments[1] == QLatin1String("read")) {
        switch (Keychain::readItem(arguments[2]).status) {
        case Keychain::ReadStatus::found:
            std::puts("found");
            break;
        case Keychain::ReadStatus::notFound:
            std::puts("notFound");
            break;
        case Keychain::ReadStatus::unavailable:
            std::puts("unavailable");
            break;
        }
        return 0;
    }
    if (arguments[1] == QLatin1String("store")) {
        try {
            ClipboardHistoryStore store(arguments[2]);
            std::puts("opened");
        } catch (const LocalDataCipherError& error) {
            std::puts(error.localizedDescription().toUtf8().constData());
        } catch (const ClipboardHistoryStoreError& error) {
            std::puts(error.localizedDescription().toUtf8().constData());
        }
        return 0;
    }
    return 2;
}
