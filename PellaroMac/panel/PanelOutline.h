#pragma once

#include <QWidget>

// The white hairline along the history panel's rounded edge, laid over everything else so cards that
// scroll under the edge do not cover it. It takes no input.
class PanelOutline final : public QWidget {
    Q_OBJECT
public:
    PanelOutline(qreal cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
};
