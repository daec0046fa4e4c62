/*
 * Shows one transferred message, text or file, as a bubble with buttons and a footer. contentFor
 * turns a message into the strings and state to show, and layoutFor turns those into rectangles
 * for a row width; heightFor runs both from its arguments alone, so a height can be had without
 * this widget's state. build remakes the child widgets when the message changes, place positions
 * them when the width changes, and paintEvent draws the parts that have no widget. m_stateLine
 * holds the state found by build, while the file actions look at the disk again before they run.
 */
#include "windows/MacTransferBubble.h"

#include "platform/ByteCountFormatter.h"
#include "platform/DisplayText.h"
#include "platform/FileManager.h"
#include "platform/Pasteboard.h"
#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"
#include "windows/TransferPreviewCache.h"
#include "windows/ViewKit.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

namespace {

// Must equal the context spelled out in each QT_TRANSLATE_NOOP below. The translation tools read
// those literals from the source, and localized looks the texts up under this name.
constexpr const char* kContext = "MacTransferBubble";
constexpr const char* kCopy = QT_TRANSLATE_NOOP("MacTransferBubble", "Copy");
constexpr const char* kCopied = QT_TRANSLATE_NOOP("MacTransferBubble", "Copied");
constexpr const char* kCopyImage = QT_TRANSLATE_NOOP("MacTransferBubble", "Copy Image");
constexpr const char* kOpen = QT_TRANSLATE_NOOP("MacTransferBubble", "Open");
constexpr const char* kShowInFolder = QT_TRANSLATE_NOOP("MacTransferBubble", "Show in Folder");
constexpr const char* kSave = QT_TRANSLATE_NOOP("MacTransferBubble", "Save…");
constexpr const char* kSaveAs = QT_TRANSLATE_NOOP("MacTransferBubble", "Save As…");
constexpr const char* kDelete = QT_TRANSLATE_NOOP("MacTransferBubble", "Delete");
constexpr const char* kReceiving = QT_TRANSLATE_NOOP("MacTransferBubble", "Receiving…");
constexpr const char* kExpired = QT_TRANSLATE_NOOP("MacTransferBubble", "Expired");
constexpr const char* kFileGone =
    QT_TRANSLATE_NOOP("MacTransferBubble", "This file is no longer on this computer.");
constexpr const char* kLAN = QT_TRANSLATE_NOOP("MacTransferBubble", "LAN");

constexpr int kButtonSidePadding = 10;
constexpr int kFooterSymbolSide = 10;

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// The copy button also carries an icon, set in setCopied, so it gets 16 more. A title 30 wide
// needs 30 + 20 = 50, or 66 on the copy button.
int buttonWidth(const QString& title) {
    return QFontMetrics(TextStyles::caption.font()).horizontalAdvance(title) + 2 * kButtonSidePadding +
           (title == localized(kCopy) || title == localized(kCopied) ? 16 : 0);
}

// A plain text laid out as a selectable label lays it out: a text document without margins.
QSize textSize(const QString& text, const QFont& font, int maximumWidth) {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    // Laid out once, at the widest the bubble may be: the widest line it makes is the width the
    // label needs, and wrapping again at that width makes the same lines.
    document.setTextWidth(std::max(1, maximumWidth));
    document.setPlainText(text);
    // Rounded up, because a label narrower than its widest line would wrap it once more: an ideal
    // width of 100.2 gives 101. The lower bound of 1 keeps an empty text from giving an empty
    // rectangle.
    const int width =
        std::clamp(static_cast<int>(std::ceil(document.idealWidth())), 1, std::max(1, maximumWidth));
    return QSize(width, static_cast<int>(std::ceil(document.size().height())));
}

// Asks the disk at each call, so the answer can change between two calls for the same message.
bool localFileExists(const RoomMessage& message) {
    return message.localFileURL && QFileInfo::exists(message.localFileURL->toLocalFile());
}

} // namespace

// What layoutFor needs to measure a bubble, free of widgets. A default QSize is invalid, which is
// how a missing preview is told apart, and stateText stays empty for the states none and actions.
struct MacTransferBubble::Content {
    bool isMine = false;
    bool isText = false;
    QString text;
    QStringList buttons;
    QSize preview;
    QString name;
    QString size;
    StateLine stateLine = StateLine::none;
    QString stateText;
    QString footer;
    bool viaLAN = false;
};

MacTransferBubble::MacTransferBubble(const RoomMessage& message, TransferPreviewCache* previews,
                                     Pasteboard* pasteboard, QWidget* parent)
    : QWidget(parent), m_message(message), m_previews(previews), m_pasteboard(pasteboard) {
    // Both handlers can be replaced later: the buttons are connected to openFile and revealFile,
    // which look the handler up at the click and skip an empty one.
    openFileHandler = [](const QUrl& url) { FileManager::openFile(url.toLocalFile()); };
    revealFileHandler = [](const QUrl& url) { FileManager::showItem(url.toLocalFile()); };
    build();
}

MacTransferBubble::~MacTransferBubble() = default;

QString MacTransferBubble::fileSymbolName(const QString& mime) {
    if (mime.startsWith(QLatin1StringView("image/")))
        return QStringLiteral("photo");
    if (mime.startsWith(QLatin1StringView("video/")))
        return QStringLiteral("video");
    if (mime.startsWith(QLatin1StringView("audio/")))
        return QStringLiteral("waveform");
    if (mime == QLatin1StringView("application/pdf"))
        return QStringLiteral("doc.richtext");
    return QStringLiteral("doc.fill");
}

// The order of the tests decides. Loading wins over a local file, and a local file wins over
// expiry: an expired message whose file is still on disk gets its actions, and one whose file was
// deleted shows fileGone, not expired.
MacTransferBubble::StateLine MacTransferBubble::stateLineFor(const RoomMessage& message, bool fileExists) {
    if (message.isLoadingFile)
        return StateLine::receiving;
    if (message.localFileURL)
        return fileExists ? StateLine::actions : StateLine::fileGone;
    if (message.isExpired)
        return StateLine::expired;
    return StateLine::none;
}

MacTransferBubble::Content MacTransferBubble::contentFor(const RoomMessage& message, bool fileExists,
                                                         TransferPreviewCache* previews) {
    Content content;
    content.isMine = message.isMine;
    content.viaLAN = message.viaLAN;
    // This string is only measured, for the footer's width. paintEvent joins footerDeviceName and
    // timeText itself, so the parts, their order and the two-space separator must stay the same in
    // both places.
    QStringList footer;
    // The device name is shown on received messages only. Bidi controls are taken out because they
    // could reorder the characters around them.
    if (message.sourceDevice && !message.isMine)
        footer.append(DisplayText::withoutBidiControls(*message.sourceDevice));
    footer.append(QLocale().toString(message.timestamp.toDateTime().time(), QLocale::ShortFormat));
    content.footer = footer.join(QStringLiteral("  "));
    if (const QString* text = message.content.textValue()) {
        content.isText = true;
        content.text = *text;
        content.buttons = {localized(kCopy)};
        return content;
    }
    // Content that holds no text is taken to be a file, and the pointer is used without a null
    // check.
    const FileMetadata& file = *message.content.fileValue();
    content.name = DisplayText::withoutBidiControls(file.name);
    content.size = formatByteCount(file.size);
    if (previews && message.previewData)
        content.preview = previews->previewSize(message);
    content.stateLine = stateLineFor(message, fileExists);
    switch (content.stateLine) {
    case StateLine::receiving:
        content.stateText = localized(kReceiving);
        break;
    case StateLine::actions:
        if (file.mime.startsWith(QLatin1StringView("image/")))
            content.buttons.append(localized(kCopyImage));
        // This is the order from left to right. build makes the widgets in the same order, which
        // lets place pair widgets and rectangles by index.
        content.buttons.append({localized(kOpen), localized(kShowInFolder), localized(kSave)});
        break;
    case StateLine::expired:
        content.stateText = localized(kExpired);
        break;
    case StateLine::fileGone:
        content.stateText = localized(kFileGone);
        break;
    case StateLine::none:
        break;
    }
    return content;
}

// Works in two steps. The parts are first laid out with x counted from the content's left edge and
// y from the top of the bubble; once the widest part is known, they are shifted sideways to where
// the bubble stands, since an own message is aligned to the right edge of the row.
MacTransferBubble::Layout MacTransferBubble::layoutFor(const Content& content, int rowWidth) {
    Layout layout;
    const int maximumContent = std::max(1, rowWidth - farSideGap - rowSpacing - 2 * contentPadding);
    int width = 0;
    int y = contentPadding;
    QList<QRect> rects;

    // Appends one rectangle per button and returns the row's width without the spacing after the
    // last one. Widths of 50 and 60 with a spacing of 8 leave x at 126 and return 118; with no
    // buttons the result is 0, not -8.
    const auto buttonRow = [&](int top) {
        int x = 0;
        for (const QString& title : content.buttons) {
            const int w = buttonWidth(title);
            layout.buttons.append(QRect(x, top, w, buttonHeight));
            x += w + actionSpacing;
        }
        return std::max(0, x - actionSpacing);
    };

    if (content.isText) {
        const QSize text = textSize(content.text, TextStyles::body.font(), maximumContent);
        layout.text = QRect(0, y, text.width(), text.height());
        y += text.height() + contentSpacing;
        width = std::max(text.width(), buttonRow(y));
        y += buttonHeight;
    } else {
        if (content.preview.isValid()) {
            const QSize preview = content.preview.boundedTo(QSize(maximumContent, content.preview.height()));
            layout.preview = QRect(QPoint(0, y), preview);
            width = preview.width();
            y += preview.height() + contentSpacing;
        }
        const QFont nameFont = TextStyles::calloutSemibold.font();
        const int nameMaximum = std::max(1, maximumContent - tileSide - fileRowSpacing);
        const QFontMetrics nameMetrics(nameFont);
        // The name wraps beside the tile and is measured in a rectangle tall enough not to limit
        // it, then cut to two lines. With a line spacing of 16, a name of three lines gets a
        // height of 32.
        QSize name =
            nameMetrics.boundingRect(QRect(0, 0, nameMaximum, 100000), Qt::TextWordWrap, content.name)
                .size()
                .boundedTo(QSize(nameMaximum, 2 * nameMetrics.lineSpacing()));
        const QFontMetrics sizeMetrics(TextStyles::caption.font());
        const QSize size(sizeMetrics.horizontalAdvance(content.size), sizeMetrics.height());
        const int column = name.height() + nameColumnSpacing + size.height();
        // The taller of tile and text column sets the row height, and the other is centred in it.
        // With a tile of 40 and a column of 50, the tile starts 5 below y and the column at y.
        const int rowHeight = std::max(tileSide, column);
        layout.tile = QRect(0, y + (rowHeight - tileSide) / 2, tileSide, tileSide);
        const int columnX = tileSide + fileRowSpacing;
        const int columnY = y + (rowHeight - column) / 2;
        layout.name = QRect(columnX, columnY, name.width(), name.height());
        layout.size =
            QRect(columnX, columnY + name.height() + nameColumnSpacing, size.width(), size.height());
        width = std::max(width, columnX + std::max(name.width(), size.width()));
        y += rowHeight;
        if (content.stateLine == StateLine::actions) {
            y += contentSpacing;
            width = std::max(width, buttonRow(y));
            y += buttonHeight;
        } else if (!content.stateText.isEmpty()) {
            y += contentSpacing;
            const QFontMetrics metrics(TextStyles::caption.font());
            // Room for the progress bar: 40 wide, as fixed in build, plus a gap of 6. place
            // subtracts the same 46 to find the bar's left edge, so these numbers change together.
            const int indent = content.stateLine == StateLine::receiving ? 46 : 0;
            const QSize line = metrics
                                   .boundingRect(QRect(0, 0, maximumContent - indent, 1000), Qt::TextWordWrap,
                                                 content.stateText)
                                   .size();
            layout.stateLine = QRect(indent, y, line.width(), std::max(line.height(), 12));
            width = std::max(width, indent + line.width());
            y += layout.stateLine.height();
        }
    }
    width = std::min(width, maximumContent);
    const int bubbleWidth = width + 2 * contentPadding;
    const int bubbleHeight = y + contentPadding;
    const int left = content.isMine ? rowWidth - bubbleWidth : 0;
    layout.bubble = QRect(left, 0, bubbleWidth, bubbleHeight);
    const QPoint inside(left + contentPadding, 0);
    // Only x moves, as y was counted from the bubble's top from the start. Parts the message lacks
    // keep a null rectangle, which paintEvent tests before it draws the preview and the tile.
    for (QRect* rect :
         {&layout.text, &layout.preview, &layout.tile, &layout.name, &layout.size, &layout.stateLine}) {
        if (!rect->isNull())
            rect->translate(inside);
    }
    for (QRect& rect : layout.buttons)
        rect.translate(inside);
    const QFontMetrics footerMetrics(TextStyles::caption2.font());
    int footerWidth = footerMetrics.horizontalAdvance(content.footer) + 2 * footerSidePadding;
    // The gap, symbol, gap and label of the LAN marker, with the same 6 and 3 that paintEvent uses
    // to place them.
    if (content.viaLAN)
        footerWidth += 6 + kFooterSymbolSide + 3 + footerMetrics.horizontalAdvance(localized(kLAN));
    const int footerLeft = content.isMine ? rowWidth - footerWidth : 0;
    layout.footer = QRect(footerLeft, bubbleHeight + footerSpacing, footerWidth, footerMetrics.height());
    // QRect's bottom is its last row, not the one after it: a footer at 100 with height 12 has its
    // bottom at 111, and the height is 112.
    layout.height = layout.footer.bottom() + 1;
    return layout;
}

// Uses the same two functions as place, so a height asked for in advance matches the widget's as
// long as the file's presence and the width are the same.
int MacTransferBubble::heightFor(const RoomMessage& message, int rowWidth, TransferPreviewCache* previews) {
    return layoutFor(contentFor(message, localFileExists(message), previews), rowWidth).height;
}

void MacTransferBubble::setMessage(const RoomMessage& message) {
    // An equal message keeps its widgets, and with them any text the user has selected.
    if (message == m_message)
        return;
    m_message = message;
    build();
}

void MacTransferBubble::setRowWidth(int width) {
    if (width == m_rowWidth)
        return;
    m_rowWidth = width;
    place();
}

void MacTransferBubble::build() {
    // The old parts go later: the press that brought the change may still be running in one of them.
    QList<QWidget*> old{m_text, m_name, m_size, m_stateLabel, m_progress};
    old.append(QList<QWidget*>(m_buttons.cbegin(), m_buttons.cend()));
    for (QWidget* part : old) {
        if (part) {
            // Hidden at once, because deleteLater waits for the event loop and the old parts would
            // show under the new ones until then.
            part->hide();
            part->deleteLater();
        }
    }
    m_buttons.clear();
    // Cleared before the new parts are made, since a text and a file message each make only some
    // of them. place and the loop below skip what is null.
    m_text = m_name = m_size = m_stateLabel = nullptr;
    m_progress = nullptr;

    const Content content = contentFor(m_message, localFileExists(m_message), m_previews);
    // Set before setRowWidth below, because place reads it. The disk was just asked again, so a
    // file that has come back also leaves the state fileGone here.
    m_stateLine = content.stateLine;
    // Fetched once for the current pixel ratio and kept, so that painting does not go back to the
    // cache.
    m_preview = m_previews && content.preview.isValid() ? m_previews->preview(m_message, devicePixelRatioF())
                                                        : QPixmap();
    if (content.isText) {
        m_text = ViewKit::label(content.text, TextStyles::body, QStringLiteral("primary"), this);
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
        m_name = ViewKit::wrappingLabel(content.name, TextStyles::calloutSemibold, QStringLiteral("primary"),
                                        this);
        m_name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_size = ViewKit::label(content.size, TextStyles::caption, QStringLiteral("secondary"), this);
        if (!content.stateText.isEmpty()) {
            m_stateLabel = ViewKit::wrappingLabel(content.stateText, TextStyles::caption,
                                                  QStringLiteral("secondary"), this);
            if (content.stateLine == StateLine::receiving) {
                auto* progress = new QProgressBar(this);
                // An empty range makes QProgressBar show a busy animation instead of a percentage.
                progress->setRange(0, 0);
                progress->setTextVisible(false);
                progress->setFixedSize(40, 6);
                m_progress = progress;
            }
        }
    }
    for (const QString& title : content.buttons) {
        QPushButton* button = ViewKit::button(title, {}, this);
        button->setFont(TextStyles::caption.font());
        m_buttons.append(button);
        // The action is chosen by comparing translated titles, so these titles must differ from
        // each other in every language; with two alike, the earlier branch would take both
        // buttons.
        if (title == localized(kCopy)) {
            connect(button, &QPushButton::clicked, this, [this] { copyText(); });
            // Comes after the append, since setCopied works on the first entry of m_buttons. It
            // gives the button its icon, and keeps the "Copied" state when a rebuild falls within
            // the feedback time.
            setCopied(m_copied);
        } else if (title == localized(kCopyImage)) {
            connect(button, &QPushButton::clicked, this, [this] { copyImage(); });
        } else if (title == localized(kOpen)) {
            connect(button, &QPushButton::clicked, this, [this] { openFile(); });
        } else if (title == localized(kShowInFolder)) {
            connect(button, &QPushButton::clicked, this, [this] { revealFile(); });
        } else if (title == localized(kSave)) {
            connect(button, &QPushButton::clicked, this, [this] { saveAs(); });
        }
    }
    m_layout = {};
    const int width = m_rowWidth;
    // Zeroed so that setRowWidth sees a change and runs place for the new widgets even at the same
    // width. The 400 stands in until a row width has been set.
    m_rowWidth = 0;
    setRowWidth(width > 0 ? width : 400);
    QList<QWidget*> parts{m_text, m_name, m_size, m_stateLabel, m_progress};
    parts.append(QList<QWidget*>(m_buttons.cbegin(), m_buttons.cend()));
    // Children added to a parent that is already visible stay hidden until they are shown.
    for (QWidget* part : parts) {
        if (part)
            part->show();
    }
    update();
}

// Lays out again for the current width without making widgets. Once the state is fileGone the disk
// is not asked, so the layout keeps to that state until the next build.
void MacTransferBubble::place() {
    const Content content =
        contentFor(m_message, m_stateLine != StateLine::fileGone && localFileExists(m_message), m_previews);
    m_layout = layoutFor(content, m_rowWidth);
    setFixedSize(m_rowWidth, m_layout.height);
    if (m_text)
        m_text->setGeometry(m_layout.text);
    if (m_name)
        m_name->setGeometry(m_layout.name);
    if (m_size)
        m_size->setGeometry(m_layout.size);
    if (m_stateLabel)
        m_stateLabel->setGeometry(m_layout.stateLine);
    // Undoes the indent from layoutFor and centres the bar, which is 6 high, on the line. A line
    // at 100 with height 16 has its centre at 107, which puts the bar at 104.
    if (m_progress)
        m_progress->move(m_layout.stateLine.left() - 46, m_layout.stateLine.center().y() - 3);
    // Both bounds are needed: if the file vanished after build, the new layout has no button
    // rectangles while m_buttons still holds the widgets.
    for (qsizetype index = 0; index < m_buttons.size() && index < m_layout.buttons.size(); ++index)
        m_buttons[index]->setGeometry(m_layout.buttons[index]);
    update();
}

QString MacTransferBubble::tintRole() const {
    return m_message.isMine ? QStringLiteral("accent") : QStringLiteral("primary");
}

// Follows the same rule as the footer in contentFor, as does timeText; a change to one needs the
// other.
QString MacTransferBubble::footerDeviceName() const {
    if (!m_message.sourceDevice || m_message.isMine)
        return {};
    return DisplayText::withoutBidiControls(*m_message.sourceDevice);
}

QString MacTransferBubble::timeText() const {
    return QLocale().toString(m_message.timestamp.toDateTime().time(), QLocale::ShortFormat);
}

QString MacTransferBubble::stateLineName() const {
    switch (m_stateLine) {
    case StateLine::none:
        return QStringLiteral("none");
    case StateLine::receiving:
        return QStringLiteral("receiving");
    case StateLine::actions:
        return QStringLiteral("actions");
    case StateLine::expired:
        return QStringLiteral("expired");
    case StateLine::fileGone:
        return QStringLiteral("fileGone");
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new state is not handled above.
    return {};
}

QStringList MacTransferBubble::buttonTitles() const {
    QStringList titles;
    for (const QPushButton* button : m_buttons)
        titles.append(button->text());
    return titles;
}

QString MacTransferBubble::fileSymbolName() const {
    const FileMetadata* file = m_message.content.fileValue();
    return file ? fileSymbolName(file->mime) : QString();
}

// Compares the text now on the button, which is translated and reads "Copied" during the feedback.
// Null when no button matches.
QPushButton* MacTransferBubble::button(const QString& title) const {
    for (QPushButton* button : m_buttons) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

QMenu* MacTransferBubble::makeContextMenu() {
    auto* menu = new QMenu(this);
    // Turns null when the bubble is destroyed, so a menu item never calls into a bubble that is
    // gone.
    const QPointer<MacTransferBubble> self(this);
    const auto add = [&](const char* title, void (MacTransferBubble::*action)()) {
        QAction* item = menu->addAction(localized(title));
        connect(item, &QAction::triggered, this, [self, action] {
            if (self)
                (self.data()->*action)();
        });
    };
    if (m_message.content.textValue()) {
        // The menu closes on the click, so it uses the copy that leaves the button's feedback
        // alone.
        add(kCopy, &MacTransferBubble::copyTextWithoutFeedback);
    } else if (m_stateLine == StateLine::actions ||
               (m_message.localFileURL && m_stateLine != StateLine::fileGone && localFileExists(m_message))) {
        add(kOpen, &MacTransferBubble::openFile);
        add(kShowInFolder, &MacTransferBubble::revealFile);
        add(kSaveAs, &MacTransferBubble::saveAs);
    }
    menu->addSeparator();
    add(kDelete, &MacTransferBubble::deleteMessage);
    return menu;
}

void MacTransferBubble::contextMenuEvent(QContextMenuEvent* event) {
    // The widget spans the whole row, so a click beside the bubble or on the footer is passed on
    // to the parent.
    if (!m_layout.bubble.contains(event->pos())) {
        event->ignore();
        return;
    }
    QMenu* menu = makeContextMenu();
    // popup returns while the menu is still open, so the menu cannot be deleted here and frees
    // itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MacTransferBubble::copyTextWithoutFeedback() {
    const QString* text = m_message.content.textValue();
    if (!text || !m_pasteboard)
        return;
    Pasteboard::Item item;
    item.setString(*text);
    m_pasteboard->write(item);
}

void MacTransferBubble::copyText() {
    if (!m_message.content.textValue())
        return;
    copyTextWithoutFeedback();
    setCopied(true);
    // Each press its own timer, bound to this bubble: the first to end ends the feedback, and a
    // bubble that goes meanwhile takes its timers with it.
    QTimer::singleShot(copiedFeedbackMilliseconds, this, [this] { setCopied(false); });
}

void MacTransferBubble::setCopied(bool copied) {
    m_copied = copied;
    // A text message has the copy button as its only one, hence first. m_copied is stored even
    // without a button, and build applies it later.
    if (QPushButton* copy =
            m_buttons.isEmpty() || !m_message.content.textValue() ? nullptr : m_buttons.first()) {
        copy->setText(localized(copied ? kCopied : kCopy));
        const QString symbol = copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
        copy->setIcon(SymbolIcon::icon(symbol));
        SymbolIcon::setSymbolName(copy, symbol);
    }
}

// Guards each file action. True means that localFileURL is set and its file was on disk just now,
// which is why the callers may dereference it without a test of their own.
bool MacTransferBubble::checkFileStillThere() {
    if (!m_message.localFileURL)
        return false;
    if (localFileExists(m_message))
        return true;
    if (m_stateLine != StateLine::fileGone && !m_message.isLoadingFile) {
        // Rebuilt later: the button that asked is still in its click handler.
        QMetaObject::invokeMethod(
            this, [this] { build(); }, Qt::QueuedConnection);
        // Set now, ahead of the queued build, so that a second click before it runs does not queue
        // another. A message still loading is left as it is.
        m_stateLine = StateLine::fileGone;
    }
    return false;
}

void MacTransferBubble::copyImage() {
    if (!checkFileStillThere() || !m_pasteboard)
        return;
    // The image is decoded and encoded again as PNG, whatever format the file has. If either step
    // fails, the function returns before writing, and the pasteboard keeps what it had.
    QImageReader reader(m_message.localFileURL->toLocalFile());
    const QImage image = reader.read();
    if (image.isNull())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return;
    Pasteboard::Item item;
    item.setData(Pasteboard::pngType, png);
    m_pasteboard->write(item);
}

void MacTransferBubble::openFile() {
    // The file is checked first, so a vanished file updates the bubble even when no handler is
    // set.
    if (checkFileStillThere() && openFileHandler)
        openFileHandler(*m_message.localFileURL);
}

void MacTransferBubble::revealFile() {
    if (checkFileStillThere() && revealFileHandler)
        revealFileHandler(*m_message.localFileURL);
}

void MacTransferBubble::saveAs() {
    if (checkFileStillThere() && onSaveAs)
        onSaveAs(m_message);
}

// Needs no file check, so text, expired and vanished entries can be deleted as well.
void MacTransferBubble::deleteMessage() {
    if (onDelete)
        onDelete(m_message);
}

void MacTransferBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is 1 wide and centred on its path. Moving the path in by half a pixel makes the
    // line fill whole pixels and keeps it inside the widget: an edge at 0 is drawn from 0 to 1.
    const QRectF bubble = QRectF(m_layout.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bubble, cornerRadius, cornerRadius);
    painter.fillPath(shape,
                     m_message.isMine ? ViewKit::tinted(TextColors::accent, 0.14) : ViewKit::black(0.05));
    painter.setPen(QPen(ViewKit::black(0.08), 1));
    painter.drawPath(shape);

    if (!m_layout.preview.isNull() && !m_preview.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(m_layout.preview), previewCornerRadius, previewCornerRadius);
        // Saved and restored so that the rounded clip ends with the preview and does not cut off
        // the tile and footer drawn after it.
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(m_layout.preview, m_preview);
        painter.restore();
    }
    if (!m_layout.tile.isNull()) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(m_layout.tile), tileCornerRadius, tileCornerRadius);
        painter.fillPath(tile, ViewKit::tinted(TextColors::accent, 0.12));
        // The symbol is a little larger than the title font. With a pixel size of 17 the side is
        // 20, and the symbol starts 10 left of and above the tile's centre.
        const int side = TextStyles::title3.pixelSize + 3;
        const QPixmap symbol =
            SymbolIcon::pixmap(fileSymbolName(), side, TextColors::accent, devicePixelRatioF());
        painter.drawPixmap(m_layout.tile.center() - QPoint(side / 2, side / 2), symbol);
    }

    // The footer: device and time in the secondary colour, then the green LAN marker.
    painter.setFont(TextStyles::caption2.font());
    painter.setPen(TextColors::secondary);
    // Takes off the side padding that layoutFor added to the footer's width.
    QRect footer = m_layout.footer.adjusted(footerSidePadding, 0, -footerSidePadding, 0);
    QStringList parts;
    if (!footerDeviceName().isEmpty())
        parts.append(footerDeviceName());
    parts.append(timeText());
    const QString text = parts.join(QStringLiteral("  "));
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, text);
    if (m_message.viaLAN) {
        // Starts where the text ends. With the footer's left at 8 and a text 60 wide, the symbol
        // is at 74 and the label at 74 + 10 + 3 = 87.
        const int x = footer.left() + painter.fontMetrics().horizontalAdvance(text) + 6;
        const QPixmap bolt = SymbolIcon::pixmap(QStringLiteral("bolt.horizontal.fill"), kFooterSymbolSide,
                                                TextColors::green, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, footer.center().y() - kFooterSymbolSide / 2), bolt);
        painter.setPen(TextColors::green);
        painter.drawText(QRect(x + kFooterSymbolSide + 3, footer.top(), footer.right(), footer.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, localized(kLAN));
    }
}
