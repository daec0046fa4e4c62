#pragma once

#include <QAbstractButton>

// A round button of the history panel's header showing one symbol (Transfer, pause).
class PanelCircleButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 29;

    explicit PanelCircleButton(QWidget* parent = nullptr);

    void setSymbolName(const QString& symbolName);
    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
