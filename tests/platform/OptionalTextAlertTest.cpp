#include "platform/OptionalTextAlert.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

// The alert bound to an optional text, over a window of its own.

using TestSupport::waitUntil;

namespace {

struct Bound {
    QWidget window;
    std::optional<QString> text;
    int clears = 0;
    OptionalTextAlert* alert;

    Bound()
        : alert(new OptionalTextAlert(
              &window, QStringLiteral("Pellaro"), [this] { return text; },
              [this] {
                  ++clears;
                  set(std::nullopt);
              })) {}

    void set(std::optional<QString> value) {
        text = std::move(value);
        alert->refresh();
    }
};

} // namespace

TEST(OptionalTextAlert, ShowsWhilePresentInPlainTextAndAnyDismissalClears) {
    Bound bound;
    bound.window.show();
    bound.set(QStringLiteral("<b>relay</b> says no"));
    QMessageBox* box = bound.alert->box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), "Pellaro");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "<b>relay</b> says no");

    // A new text while it shows replaces the message in the same box.
    bound.set(QStringLiteral("second"));
    EXPECT_EQ(bound.alert->box(), box);
    EXPECT_EQ(box->text(), "second");

    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(bound.text, std::nullopt);
    EXPECT_EQ(bound.clears, 1);
    EXPECT_EQ(bound.alert->box(), nullptr);

    // Closing the box any other way clears too.
    bound.set(QStringLiteral("third"));
    ASSERT_NE(bound.alert->box(), nullptr);
    bound.alert->box()->reject();
    EXPECT_EQ(bound.text, std::nullopt);
}

TEST(OptionalTextAlert, WaitsForTheWindowAndGoesWhenTheTextGoes) {
    Bound bound;
    bound.set(QStringLiteral("while hidden"));
    EXPECT_EQ(bound.alert->box(), nullptr);
    bound.window.show();
    ASSERT_TRUE(waitUntil([&] { return bound.alert->box() != nullptr; }));
    EXPECT_EQ(bound.alert->box()->text(), "while hidden");

    // The text cleared elsewhere takes the box down without calling the clear handler again.
    bound.text = std::nullopt;
    bound.alert->refresh();
    EXPECT_EQ(bound.alert->box(), nullptr);
    EXPECT_EQ(bound.clears, 0);
    bound.set(QStringLiteral("again"));
    EXPECT_NE(bound.alert->box(), nullptr);
}
