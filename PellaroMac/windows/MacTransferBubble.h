#pragma once

#include "relay/RoomMessage.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

class Pasteboard;
class QLabel;
class QMenu;
class QPushButton;
class TransferPreviewCache;

// One message of the transfer conversation: a text or a file, at the right for the user's own
// messages and at the left for other devices', with its footer (sending device, time, LAN marker), a
// preview and actions for files, a copy button for texts, and a context menu that also deletes it.
// Everything it shows of the message is plain text. The widget is as wide as the conversation's row
// and exactly as high as heightFor() says, so a list can place bubbles it has not built.
class MacTransferBubble final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isMine READ isMine)
    Q_PROPERTY(QString tintRole READ tintRole)
    Q_PROPERTY(QString footerDeviceName READ footerDeviceName)
    Q_PROPERTY(QString timeText READ timeText)
    Q_PROPERTY(bool showsLANMarker READ showsLANMarker)
    Q_PROPERTY(QString stateLine READ stateLineName)
    Q_PROPERTY(QStringList buttonTitles READ buttonTitles)
    Q_PROPERTY(QString fileSymbolName READ fileSymbolName)
    Q_PROPERTY(bool copied READ copied)

public:
    // What sits under a file's row.
    enum class StateLine { none, receiving, actions, expired, fileGone };

    static constexpr int farSideGap = 60;
    static constexpr int rowSpacing = 8;
    static constexpr int footerSpacing = 4;
    static constexpr int contentSpacing = 8;
    static constexpr int contentPadding = 12;
    static constexpr int cornerRadius = 14;
    static constexpr int footerSidePadding = 4;
    static constexpr int previewCornerRadius = 8;
    static constexpr int tileSide = 34;
    static constexpr int tileCornerRadius = 8;
    static constexpr int fileRowSpacing = 10;
    static constexpr int nameColumnSpacing = 2;
    static constexpr int actionSpacing = 6;
    static constexpr int buttonHeight = 22;
    static constexpr int copiedFeedbackMillisecondsDefault = 1400;

    MacTransferBubble(const RoomMessage& message, TransferPreviewCache* previews, Pasteboard* pasteboard,
                      QWidget* parent = nullptr);
    ~MacTransferBubble() override;

    // What the bubble asks of its owner; each gets the message.
    std::function<void(const RoomMessage&)> onSaveAs;
    std::function<void(const RoomMessage&)> onDelete;
    // How files are opened and shown in their folder; the defaults ask the desktop.
    std::function<void(const QUrl&)> openFileHandler;
    std::function<void(const QUrl&)> revealFileHandler;
    // How long "Copied" shows after a press.
    int copiedFeedbackMilliseconds = copiedFeedbackMillisecondsDefault;

    const RoomMessage& message() const { return m_message; }
    // Shows a changed version of the same message; "Copied" stays as it is.
    void setMessage(const RoomMessage& message);
    // Lays the bubble out for a row of this width.
    void setRowWidth(int width);

    // The height of a message's row at a width; needs no bubble.
    static int heightFor(const RoomMessage& message, int rowWidth, TransferPreviewCache* previews);
    static QString fileSymbolName(const QString& mime);
    static StateLine stateLineFor(const RoomMessage& message, bool fileExists);

    bool isMine() const { return m_message.isMine; }
    QString tintRole() const;
    QString footerDeviceName() const;
    QString timeText() const;
    bool showsLANMarker() const { return m_message.viaLAN; }
    StateLine stateLine() const { return m_stateLine; }
    QString stateLineName() const;
    // The visible buttons, in order.
    QStringList buttonTitles() const;
    QString fileSymbolName() const;
    bool copied() const { return m_copied; }
    QRect bubbleRect() const { return m_layout.bubble; }
    QRect previewRect() const { return m_layout.preview; }
    QRect tileRect() const { return m_layout.tile; }
    QPushButton* button(const QString& title) const;

    // The context menu, in order; the caller owns it.
    QMenu* makeContextMenu();

    // The actions; each does nothing without a local file, and finds out at once when the file has
    // gone from disk meanwhile.
    void copyText();
    void copyTextWithoutFeedback();
    void copyImage();
    void openFile();
    void revealFile();
    void saveAs();
    void deleteMessage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Layout {
        int height = 0;
        QRect bubble;
        QRect text;
        QRect preview;
        QRect tile;
        QRect name;
        QRect size;
        QRect stateLine;
        QList<QRect> buttons;
        QRect footer;
    };
    struct Content;

    static Content contentFor(const RoomMessage& message, bool fileExists, TransferPreviewCache* previews);
    static Layout layoutFor(const Content& content, int rowWidth);
    void build();
    void place();
    bool checkFileStillThere();
    void setCopied(bool copied);

    RoomMessage m_message;
    TransferPreviewCache* m_previews;
    Pasteboard* m_pasteboard;
    StateLine m_stateLine = StateLine::none;
    bool m_copied = false;
    int m_rowWidth = 0;
    Layout m_layout;
    QPixmap m_preview;
    QLabel* m_text = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_stateLabel = nullptr;
    QWidget* m_progress = nullptr;
    QList<QPushButton*> m_buttons;
};
