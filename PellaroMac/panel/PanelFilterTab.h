#pragma once

#include "panel/ClipboardHistoryFilter.h"

#include <QAbstractButton>

// One filter tab of the history panel's header: the filter's symbol and title with its Alt badge, on
// a white capsule while selected.
class PanelFilterTab final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)
    Q_PROPERTY(QString badgeText READ badgeText)
public:
    PanelFilterTab(ClipboardHistoryFilter filter, QWidget* parent = nullptr);

    ClipboardHistoryFilter filter() const { return m_filter; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // "Alt+1" for the first tab.
    QString badgeText() const;
    // The title, " — Alt-" and the tab's position.
    static QString toolTipText(ClipboardHistoryFilter filter);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    ClipboardHistoryFilter m_filter;
    bool m_selected = false;
};
