#pragma once

#include <QWidget>

// Stands in a window for the view that will fill it: the window's name, centred.
class PlaceholderView final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderView(const QString& text, QWidget* parent = nullptr);
};
