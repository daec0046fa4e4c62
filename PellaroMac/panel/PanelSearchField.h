#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// The history panel's search capsule: a magnifying glass, the "Search" field and, while the field is
// not empty, a button that clears it.
class PanelSearchField final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 145;

    explicit PanelSearchField(QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_lineEdit; }
    QToolButton* clearButton() const { return m_clearButton; }
    QLabel* symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_symbol;
    QLineEdit* m_lineEdit;
    QToolButton* m_clearButton;
};
