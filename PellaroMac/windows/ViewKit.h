#pragma once

#include "platform/TextStyle.h"

#include <QString>
#include <optional>

class ClipboardAppModel;
class OptionalTextAlert;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small pieces the settings, onboarding and transfer views are built from. Every label made here
// shows plain text: nothing a label shows is ever read as markup.
namespace ViewKit {

// The dynamic property a widget records its colour role under ("secondary", "green", …).
inline constexpr const char* colorRoleProperty = "colorRole";

// A plain-text label in a text style and colour role.
QLabel* label(const QString& text, TextStyle style, const QString& colorRole = QStringLiteral("primary"),
              QWidget* parent = nullptr);
// The same, wrapping onto as many lines as it needs.
QLabel* wrappingLabel(const QString& text, TextStyle style,
                      const QString& colorRole = QStringLiteral("primary"), QWidget* parent = nullptr);
// Sets the colour of a widget's text by role and records the role.
void setColorRole(QWidget* widget, const QString& colorRole);
QString colorRole(const QWidget* widget);

// A frame drawn as a rounded rectangle filled with black at the opacity (or a colour), with an
// optional border; its object name is given so the style applies to it alone.
QFrame* roundedPanel(const QString& objectName, double radius, const QColor& fill,
                     const QColor& border = QColor(), QWidget* parent = nullptr);
QColor black(double opacity);
QColor tinted(const QColor& color, double opacity);

// A push button with a symbol and title, in a text style.
QPushButton* button(const QString& title, const QString& symbolName = {}, QWidget* parent = nullptr);
// The orange line under a sync-code field: what is wrong with the typed text, while it is not blank
// and not a code the sync-code rules accept; none otherwise.
std::optional<QString> syncCodeProblemLine(const QString& typed);

// Asks, window-modally, whether to go ahead with something that cannot be undone: the title, the
// message under it, and the action's button beside "Cancel" (the default). True for the action.
bool confirmDestructive(QWidget* window, const QString& title, const QString& message,
                        const QString& actionTitle);

// The alert of the model's alertMessage over a view's window, titled "Pellaro", following the model.
OptionalTextAlert* modelAlert(QWidget* view, ClipboardAppModel& model);

// Shows the label with the text while there is one, and hides it otherwise.
void showLine(QLabel* label, const std::optional<QString>& text);

// A thin horizontal line.
QFrame* divider(QWidget* parent = nullptr);

} // namespace ViewKit
