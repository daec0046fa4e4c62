#pragma once

#include <QAbstractButton>

// A checkable button drawn as a switch: a rounded track, filled with the accent colour while on,
// and a round knob at its end.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int trackWidth = 38;
    static constexpr int trackHeight = 22;

    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
