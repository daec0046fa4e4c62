#pragma once

#include "platform/TextStyle.h"

#include <QString>
#include <QWidget>

class QLabel;

// A symbol beside a text, both in one colour role and text style, as the views' labels and status
// lines are drawn. The text is plain.
class SymbolLabel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString colorRole READ colorRole)

public:
    SymbolLabel(const QString& symbolName, const QString& text, TextStyle style,
                const QString& colorRole = QStringLiteral("primary"), QWidget* parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    QString text() const;
    QString colorRole() const { return m_colorRole; }
    QLabel* textLabel() const { return m_text; }

    // Each redraws only what it changes.
    void setSymbolName(const QString& symbolName);
    void setText(const QString& text);
    void setColorRole(const QString& colorRole);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderSymbol();

    QString m_symbolName;
    QString m_colorRole;
    TextStyle m_style;
    QLabel* m_symbol;
    QLabel* m_text;
};
