/*
 * Feeds the pairing card plain value sets and reads back what it shows: status symbol, colour and
 * text, the LAN line, the code, the button states and the QR picture. Most of the tests start from
 * valuesFor, change one or two fields and hand the whole set over through setValues, so a card is
 * driven without a model or a relay. Cards are shown first where visibility is checked. The QR
 * test goes through an outside decoder, so it needs zbarimg on the machine.
 */
#include "windows/PairingCard.h"
#include "platform/SymbolIcon.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"
#include "windows/PairingQRView.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <gtest/gtest.h>

// The pairing card over values handed to it, as the settings page hands it the model's.

using Status = ClipboardSyncCoordinator::Status;
using LocalServerInfo = ClipboardSyncCoordinator::LocalServerInfo;

namespace {

const QString code = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");

// An empty text leaves pairingURL unset, which is the state without a QR code. The server info is
// present but has neither port nor address, so the LAN line stays hidden unless a test fills it
// in.
PairingCard::Values valuesFor(const QString& text) {
    PairingCard::Values values;
    values.code = text;
    if (!text.isEmpty())
        values.pairingURL = QUrl(QStringLiteral("pellaro://vault#") + text);
    values.localServerInfo = LocalServerInfo{};
    return values;
}

// What zbarimg reads in a picture, without its "QR-Code:" prefix.
QString decodedQRCode(const QImage& image) {
    const QString path = QDir(TestSupport::makeTemporaryFolder()).filePath(QStringLiteral("card.png"));
    // Each pixel four times over, so the decoder sees wide modules.
    const QImage larger = image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // A picture that can't be saved gives an empty string, so the caller's comparison with the URL
    // fails instead of the decoder running on no file.
    if (!larger.save(path))
        return {};
    const auto result = TestSupport::runProcess(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), path});
    return QString::fromUtf8(result.standardOutput).trimmed().remove(QStringLiteral("QR-Code:"));
}

} // namespace

TEST(PairingCard, DrawsEachStatusWithItsSymbolAndColour) {
    const struct {
        Status status;
        const char* symbol;
        const char* color;
    } cases[] = {
        {Status::notConfigured(), "icloud.slash", "secondary"},
        {Status::connecting(), "arrow.triangle.2.circlepath", "secondary"},
        {Status::connected(), "lock.icloud.fill", "green"},
        {Status::disconnected(), "wifi.slash", "secondary"},
        {Status::lanConnected(1), "bolt.horizontal.fill", "green"},
        {Status::lanConnected(7), "bolt.horizontal.fill", "green"},
    };
    // One card goes through the whole table, so each setValues must also replace what the case
    // before it left behind.
    PairingCard card;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.symbol);
        PairingCard::Values values = valuesFor(code);
        values.status = test.status;
        card.setValues(values);
        EXPECT_EQ(card.statusSymbolName(), test.symbol);
        EXPECT_EQ(card.statusColorRole(), test.color);
        EXPECT_EQ(card.statusText(), test.status.text());
        // The name alone could match and still draw nothing, so the symbol must also resolve to a
        // real icon.
        EXPECT_FALSE(SymbolIcon::icon(test.symbol).isNull());
    }
}

TEST(PairingCard, ShowsTheLanLineOnlyWithAPortAndAnAddress) {
    const struct {
        std::optional<LocalServerInfo> info;
        QString line;
    } cases[] = {
        {std::nullopt, QString()},
        {LocalServerInfo{}, QString()},
        {LocalServerInfo{.port = 52044, .addresses = {}}, QString()},
        {LocalServerInfo{.port = std::nullopt, .addresses = {"192.168.1.20"}}, QString()},
        {LocalServerInfo{.port = 52044, .addresses = {"192.168.1.20", "10.0.0.5"}},
         QStringLiteral("Local LAN Server: 192.168.1.20:52044")},
    };
    PairingCard card;
    // Qt reports a child of a hidden window as not visible, so without show() the isVisible check
    // below would be false even for the case with a line.
    card.show();
    for (const auto& test : cases) {
        PairingCard::Values values = valuesFor(code);
        values.localServerInfo = test.info;
        card.setValues(values);
        EXPECT_EQ(card.localServerText(), test.line);
        EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("localServer"))->isVisible(), !test.line.isEmpty());
    }
}

TEST(PairingCard, AnEmptyCodeAndAHandTypedCodeShowNoQRCode) {
    PairingCard card;
    card.show();
    int copies = 0;
    card.onCopy = [&] { ++copies; };

    card.setValues(valuesFor(QString()));
    EXPECT_EQ(card.codeText(), "No sync code yet");
    EXPECT_FALSE(card.copyButton()->isEnabled());
    EXPECT_FALSE(card.qrView()->showsCode());
    EXPECT_FALSE(card.showsLegacyWarning());

    // A hand-typed code has no pairing URL: the warning, the code as typed (it still copies), no QR.
    PairingCard::Values typed;
    // Built by hand and not through valuesFor, so that pairingURL stays unset although there is a
    // code.
    typed.code = QStringLiteral("my secret words");
    typed.isLegacyCode = true;
    card.setValues(typed);
    EXPECT_TRUE(card.showsLegacyWarning());
    EXPECT_TRUE(card.saferCodeButton()->isVisible());
    EXPECT_EQ(card.codeText(), "my secret words");
    EXPECT_FALSE(card.qrView()->showsCode());
    // An assertion that stops the test, because click() on a disabled button does nothing and the
    // count below would then mislead.
    ASSERT_TRUE(card.copyButton()->isEnabled());
    card.copyButton()->click();
    EXPECT_EQ(copies, 1);

    // "Copied" still copies.
    typed.didCopyCode = true;
    card.setValues(typed);
    EXPECT_EQ(card.copyButtonTitle(), "Copied");
    EXPECT_EQ(card.copyButton()->text(), "Copied");
    card.copyButton()->click();
    EXPECT_EQ(copies, 2);
}

TEST(PairingCard, ButtonsCallTheirClosures) {
    PairingCard card;
    card.show();
    QStringList calls;
    card.onRegenerate = [&] { calls.append(QStringLiteral("regenerate")); };
    card.onEnterCode = [&] { calls.append(QStringLiteral("enter")); };
    PairingCard::Values values = valuesFor(code);
    // The legacy flag brings up the safer-code button, which the next test steps press.
    values.isLegacyCode = true;
    card.setValues(values);
    card.regenerateButton()->click();
    card.saferCodeButton()->click();
    card.enterCodeButton()->click();
    // "regenerate" appears twice because the regenerate button and the safer-code button share the
    // onRegenerate closure.
    EXPECT_EQ(calls, (QStringList{"regenerate", "regenerate", "enter"}));
}

TEST(PairingCard, TheQRCodeReadsBackAsThePairingURLAndIsMadeOncePerText) {
    PairingCard card;
    card.resize(480, 300);
    card.show();
    PairingCard::Values values = valuesFor(code);
    card.setValues(values);
    PairingQRView* view = card.qrView();
    ASSERT_TRUE(view->showsCode());
    EXPECT_EQ(view->size(), QSize(148, 148));
    // The picture is grabbed from the widget itself, so size, margins and colours as drawn must be
    // readable, not just the encoded text.
    EXPECT_EQ(decodedQRCode(view->grab().toImage()), values.pairingURL->toString());

    // Other values leave the image alone; a new code makes a new one.
    const int made = view->imageCount();
    values.status = Status::connected();
    values.didCopyCode = true;
    card.setValues(values);
    // The count is compared with the one taken before, so the test holds however many images the
    // first setValues made. Status and didCopyCode changed here but the pairing URL did not.
    EXPECT_EQ(view->imageCount(), made);
    const QString other = QStringLiteral("PO1-00000-11111-22222-33333-44444");
    PairingCard::Values next = valuesFor(other);
    card.setValues(next);
    EXPECT_EQ(view->imageCount(), made + 1);
    EXPECT_EQ(decodedQRCode(view->grab().toImage()), next.pairingURL->toString());
}
