#pragma once

#include <QWidget>

class QLabel;

// What the history panel shows in place of its cards when none is listed: a symbol, a title and a
// line of description, centred.
class PanelEmptyState final : public QWidget {
    Q_OBJECT
public:
    explicit PanelEmptyState(QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& symbolName, const QString& description);
    QString title() const;
    QString description() const;
    QString symbolName() const;

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_description;
};
