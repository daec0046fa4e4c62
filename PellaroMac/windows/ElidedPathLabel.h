#pragma once

#include <QLabel>
#include <QString>
#include <functional>

// A path on one line, shortened in the middle when the row is too narrow (again at every resize);
// its menu and Ctrl+C copy the whole path, never the shortened text. Plain text.
class ElidedPathLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedPathLabel(QWidget* parent = nullptr);

    // Where "Copy" puts the path; the default writes it to the clipboard as text.
    std::function<void(const QString&)> copyHandler;

    void setPath(const QString& path);
    const QString& path() const { return m_path; }
    void copyPath();

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void elide();

    QString m_path;
};
