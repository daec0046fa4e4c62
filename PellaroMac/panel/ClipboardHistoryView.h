#pragma once

#include "history/ClipboardClip.h"
#include "panel/ClipPreviewCache.h"
#include "panel/ClipSearchIndex.h"
#include "panel/ClipboardHistoryFilter.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <array>
#include <optional>

class ClipboardAppModel;
class ClipboardCardStrip;
class PanelCircleButton;
class PanelEmptyState;
class PanelFilterTab;
class PanelSearchField;
class PellaroGlassBackground;

class QStackedWidget;

// What fills the history panel: six filter tabs, the search field, the Transfer and pause buttons
// over the strip of cards (or an empty state), the keys of the panel, and the model's alert. The
// query, tab and selection last as long as the view, so the panel comes back as the user left it.
class ClipboardHistoryView final : public QWidget {
    Q_OBJECT
public:
    enum class MoveDirection { left, right, up, down };

    static constexpr int cornerRadius = 24;
    static constexpr int topInset = 8;
    static constexpr int headerSpacing = 7;
    static constexpr int headerInsetX = 18;
    static constexpr int headerInsetY = 8;
    static constexpr int minimumHeaderGap = 12;

    explicit ClipboardHistoryView(ClipboardAppModel& model, QWidget* parent = nullptr);
    ~ClipboardHistoryView() override;

    const QString& query() const { return m_query; }
    // Edits the search field, as typing would.
    void setQuery(const QString& query);
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QUuid>& id);
    ClipboardHistoryFilter selectedFilter() const { return m_selectedFilter; }
    // What a tab does: a different filter selects the first card of its list; the same one changes
    // nothing.
    void selectFilter(ClipboardHistoryFilter filter);
    bool panelFocused() const { return m_panelFocused; }

    // The model's clips under the current tab and query, in the model's order. Worked out once per
    // change of the tab, the query or the model's list.
    const QList<ClipboardClip>& filteredClips() const { return m_filteredClips; }
    bool matches(const ClipboardClip& clip) const;
    void moveSelection(MoveDirection direction);
    // Pastes the selected clip; nothing when none is selected or it is not listed.
    void pasteSelection();
    // Writes the clip to the clipboard and pastes it into the application that was in front; without
    // the right to send keys, asks for it instead. When the clipboard cannot take the clip, the model's
    // alert says so and nothing is pasted.
    void paste(const ClipboardClip& clip);

    ClipboardCardStrip* cardStrip() const { return m_strip; }
    PanelEmptyState* emptyState() const { return m_emptyState; }
    PanelSearchField* searchField() const { return m_searchField; }
    PanelFilterTab* filterTab(ClipboardHistoryFilter filter) const;
    PanelCircleButton* transferButton() const { return m_transferButton; }
    PanelCircleButton* pauseButton() const { return m_pauseButton; }
    PellaroGlassBackground* glassBackground() const { return m_glass; }
    // The alert showing the model's message, while one is shown.
    QMessageBox* alert() const { return m_alert; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader(QWidget* header);
    void observeModel();
    void observeNotifications();
    void modelClipsChanged();
    void queryEdited(const QString& text);
    void refreshList();
    void selectFirst();
    // Where the selected clip stands in the filtered list; none when nothing listed is selected.
    std::optional<qsizetype> selectedPosition() const;
    void refreshEmptyState();
    void refreshPauseButton();
    void refreshAlert();
    void alertFinished();
    void pasteIndex(const QVariant& object);
    void selectFilterIndex(const QVariant& object);
    static std::optional<int> integerObject(const QVariant& object);

    QPointer<ClipboardAppModel> m_model;
    QString m_query;
    std::optional<QUuid> m_selectedID;
    ClipboardHistoryFilter m_selectedFilter = ClipboardHistoryFilter::clipboard;
    bool m_panelFocused = false;

    ClipSearchIndex m_searchIndex;
    ClipPreviewCache m_previews;
    QList<ClipboardClip> m_filteredClips;

    PellaroGlassBackground* m_glass;
    QWidget* m_outline;
    std::array<PanelFilterTab*, 6> m_tabs{};
    PanelSearchField* m_searchField = nullptr;
    PanelCircleButton* m_transferButton = nullptr;
    PanelCircleButton* m_pauseButton = nullptr;
    QStackedWidget* m_content;
    ClipboardCardStrip* m_strip;
    PanelEmptyState* m_emptyState;
    QPointer<QMessageBox> m_alert;
    std::vector<NotificationCenter::Token> m_observers;
};
