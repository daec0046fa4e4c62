#include "ClipboardAppModel.h"
#include "support/DefaultsFile.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// The model over a keyring that refuses to store or remove the sync code. The keyring is a small
// Secret Service of the test's own on a private session bus, which keeps every other item (the
// history's key among them) but answers every write of the sync code's item with an error; the
// model runs in a program of its own on that bus.

namespace {

const char* const refusingKeyring = R"PY(
import subprocess, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

refused, preload, program = sys.argv[1], sys.argv[2], sys.argv[3:]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
BASE = "/org/freedesktop/secrets"
SERVICE, COLLECTION, ITEM = ("org.freedesktop.Secret." + n for n in ("Service", "Collection", "Item"))
PROPERTIES = "org.freedesktop.DBus.Properties"
COLLECTION_PATH = BASE + "/collection/login"
items = {}

def refuse():
    raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")

# Objects whose properties are what props() gives.
class WithProperties(dbus.service.Object):
    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props()

class Item(WithProperties):
    def __init__(self, number, attributes, secret):
        self.path = BASE + "/collection/login/" + str(number)
        dbus.service.Object.__init__(self, bus, self.path)
        self.attributes, self.secret = dict(attributes), bytes(secret)
        items[self.path] = self

    def props(self):
        return {"Locked": False, "Label": "item", "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0),
                "Attributes": dbus.Dictionary(self.attributes, signature="ss")}

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "application/octet-stream")

    @dbus.service.method(ITEM, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        if self.attributes.get("account") == refused:
            refuse()
        self.secret = bytes(secret[2])

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        if self.attributes.get("account") == refused:
            refuse()
        del items[self.path]
        self.remove_from_connection()
        return dbus.ObjectPath("/")

class Collection(WithProperties):
    # Also reached under its alias, as clients address the default collection.
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self):
        dbus.service.Object.__init__(self, bus, COLLECTION_PATH)
        self.add_to_connection(bus, BASE + "/aliases/default")
        self.count = 0

    def props(self):
        return {"Items": dbus.Array(list(items), signature="o"), "Label": "login", "Locked": False,
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    def create(self, attributes, secret):
        self.count += 1
        return Item(self.count, attributes, secret)

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        if attributes.get("account") == refused:
            refuse()
        return (dbus.ObjectPath(self.create(attributes, secret[2]).path), dbus.ObjectPath("/"))

collection = Collection()

class Service(WithProperties):
    def __init__(self):
        dbus.service.Object.__init__(self, bus, BASE)

    def props(self):
        return {"Collections": dbus.Array([COLLECTION_PATH], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return (dbus.String("", variant_level=1), dbus.ObjectPath(BASE + "/session/1"))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [path for path, item in items.items()
                 if all(item.attributes.get(key) == value for key, value in attributes.items())]
        return (dbus.Array(found, signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, session):
        return dbus.Dictionary({path: items[path].GetSecret(session) for path in paths if path in items},
                               signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return (dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH)

    # Asked for when the default collection is to be made: there is one, so it is the answer.
    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        return (dbus.ObjectPath(COLLECTION_PATH), dbus.ObjectPath("/"))

service = Service()
if preload:
    collection.create({"service": "com.brisden.pellaro.mac", "account": refused}, preload.encode())
bus.request_name("org.freedesktop.secrets")

loop = GLib.MainLoop()
child = subprocess.Popen(program)
def finished():
    if child.poll() is None:
        return True
    loop.quit()
    return False
GLib.timeout_add(50, finished)
loop.run()
sys.exit(child.returncode)
)PY";

const QString kCode = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
const QString kOtherCode = QStringLiteral("PO1-23456-789AB-CDEFG-HJKMN-PQRST");

QString program() {
    return QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-model-sync-code");
}

// Runs the model's commands over the refusing keyring, holding `storedCode` beforehand; one state
// per command.
QList<QJsonObject> runOverRefusingKeyring(const QString& storedCode, const QStringList& commands) {
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(QStringLiteral("dbus-run-session"),
                                QStringList{QStringLiteral("--"), TestSupport::systemPython(),
                                            QStringLiteral("-c"), QString::fromLatin1(refusingKeyring),
                                            QStringLiteral("clipboard-sync-code"), storedCode, program()} +
                                    commands,
                                {}, std::chrono::seconds(60));
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QList<QJsonObject> states;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        if (!line.trimmed().isEmpty())
            states.append(QJsonDocument::fromJson(line).object());
    }
    return states;
}

class RefusingKeyringTest : public ::testing::Test {
protected:
    TestSupport::TemporaryHome home;
};

TEST_F(RefusingKeyringTest, ACodeTheKeyringCannotKeepChangesNothing) {
    TestSupport::writeDefaults({{ClipboardAppModel::cloudSyncEnabledKey, true},
                                {ClipboardAppModel::cloudHistoryCursorKey, 42},
                                {ClipboardAppModel::hasMigratedToPersistentVaultKey, true}});
    const QList<QJsonObject> states = runOverRefusingKeyring(
        kCode, {QStringLiteral("apply"), kOtherCode, QStringLiteral("apply"), QString()});
    ASSERT_EQ(states.size(), 2);
    // Neither saved nor removed: the code the keyring still holds stays, and so does the cursor.
    EXPECT_EQ(states[0].value("alert").toString(), ClipboardAppModel::syncCodeNotSavedText());
    EXPECT_EQ(states[0].value("syncCode").toString(), kCode);
    EXPECT_TRUE(states[0].value("cursorStored").toBool());
    EXPECT_EQ(states[1].value("alert").toString(), ClipboardAppModel::syncCodeNotRemovedText());
    EXPECT_EQ(states[1].value("syncCode").toString(), kCode);
    EXPECT_TRUE(states[1].value("cursorStored").toBool());
    EXPECT_TRUE(states[1].value("cloudSyncEnabled").toBool());
}

TEST_F(RefusingKeyringTest, SyncStaysOffWhenANewCodeCannotBeKept) {
    const QList<QJsonObject> states = runOverRefusingKeyring(QString(), {QStringLiteral("enable")});
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].value("alert").toString(), ClipboardAppModel::syncCodeNotSavedText());
    EXPECT_FALSE(states[0].value("cloudSyncEnabled").toBool());
    EXPECT_TRUE(states[0].value("syncCode").toString().isEmpty());
    EXPECT_FALSE(TestSupport::storedDefaults().value(ClipboardAppModel::cloudSyncEnabledKey).toBool());
}

} // namespace
