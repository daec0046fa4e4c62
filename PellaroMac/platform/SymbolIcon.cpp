/*
 * Turns a symbol name into a one-colour pixmap. The name is looked up in a fixed table, whose row
 * gives the theme icon names to try; a resource path built from the symbol name serves when the
 * theme has none of them. pixmap() takes the picture from icon(), scales and recolours it, and
 * shares the result through Qt's pixmap cache.
 */
#include "platform/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QWidget>
#include <mutex>

// Stands outside every namespace because Q_INIT_RESOURCE declares a function that must be found in
// the global one.
static void initializeSymbolResources() {
    // The pictures live in the program's static library, whose resources are not registered by
    // themselves.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(symbols); });
}

namespace {

struct SymbolEntry {
    QString symbolName;
    QStringList themeNames;
};

// Only monochrome (symbolic) theme icons are asked for, so a full-colour picture never stands in for
// a template.
const QList<SymbolEntry>& symbolTable() {
    // Built on first use and never changed, so pointers to its rows stay valid. Different symbols
    // may share a theme icon: photo and photo.fill look alike when drawn from the theme, yet have
    // separate fallback paths.
    static const QList<SymbolEntry> table{
        {QStringLiteral("clock.arrow.circlepath"), {QStringLiteral("document-open-recent-symbolic")}},
        {QStringLiteral("text.alignleft"), {QStringLiteral("format-justify-left-symbolic")}},
        {QStringLiteral("link"), {QStringLiteral("insert-link-symbolic")}},
        {QStringLiteral("photo"), {QStringLiteral("image-x-generic-symbolic")}},
        {QStringLiteral("doc"), {QStringLiteral("text-x-generic-symbolic")}},
        {QStringLiteral("pin.fill"), {QStringLiteral("view-pin-symbolic")}},
        {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find-symbolic")}},
        {QStringLiteral("xmark.circle.fill"), {QStringLiteral("edit-clear-symbolic")}},
        {QStringLiteral("arrow.left.arrow.right"), {QStringLiteral("network-transmit-receive-symbolic")}},
        {QStringLiteral("pause.fill"), {QStringLiteral("media-playback-pause-symbolic")}},
        {QStringLiteral("play.fill"), {QStringLiteral("media-playback-start-symbolic")}},
        {QStringLiteral("text.bubble.fill"), {QStringLiteral("accessories-text-editor-symbolic")}},
        {QStringLiteral("safari.fill"), {QStringLiteral("web-browser-symbolic")}},
        {QStringLiteral("photo.fill"), {QStringLiteral("image-x-generic-symbolic")}},
        {QStringLiteral("folder.fill"), {QStringLiteral("folder-symbolic")}},
        {QStringLiteral("doc.fill"), {QStringLiteral("x-office-document-symbolic")}},
        {QStringLiteral("icloud.and.arrow.up"), {QStringLiteral("send-to-symbolic")}},
        {QStringLiteral("checkmark.icloud"), {QStringLiteral("emblem-ok-symbolic")}},
        {QStringLiteral("icloud.and.arrow.down"), {QStringLiteral("folder-download-symbolic")}},
        {QStringLiteral("internaldrive"), {QStringLiteral("drive-harddisk-symbolic")}},
        {QStringLiteral("icloud"), {QStringLiteral("weather-overcast-symbolic")}},
        {QStringLiteral("icloud.fill"), {QStringLiteral("weather-overcast-symbolic")}},
        {QStringLiteral("icloud.slash"), {QStringLiteral("network-offline-symbolic")}},
        {QStringLiteral("lock.icloud.fill"), {QStringLiteral("channel-secure-symbolic")}},
        {QStringLiteral("power"), {QStringLiteral("system-shutdown-symbolic")}},
        {QStringLiteral("command"), {QStringLiteral("input-keyboard-symbolic")}},
        {QStringLiteral("lock.shield.fill"), {QStringLiteral("security-high-symbolic")}},
        {QStringLiteral("eye.slash.fill"), {QStringLiteral("view-conceal-symbolic")}},
        {QStringLiteral("eye.slash"), {QStringLiteral("view-conceal-symbolic")}},
        {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok-symbolic")}},
        {QStringLiteral("checkmark"), {QStringLiteral("object-select-symbolic")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning-symbolic")}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {QStringLiteral("view-refresh-symbolic")}},
        {QStringLiteral("wifi"), {QStringLiteral("network-wireless-symbolic")}},
        {QStringLiteral("wifi.slash"), {QStringLiteral("network-wireless-offline-symbolic")}},
        {QStringLiteral("bolt.horizontal.fill"), {QStringLiteral("network-transmit-symbolic")}},
        {QStringLiteral("network"), {QStringLiteral("network-workgroup-symbolic")}},
        {QStringLiteral("qrcode"), {QStringLiteral("view-grid-symbolic")}},
        {QStringLiteral("folder"), {QStringLiteral("folder-symbolic")}},
        {QStringLiteral("folder.badge.gearshape"), {QStringLiteral("folder-templates-symbolic")}},
        {QStringLiteral("arrow.counterclockwise"), {QStringLiteral("edit-undo-symbolic")}},
        {QStringLiteral("trash"), {QStringLiteral("user-trash-symbolic")}},
        {QStringLiteral("iphone.and.arrow.forward"), {QStringLiteral("phone-symbolic")}},
        {QStringLiteral("arrow.left.arrow.right.circle"),
         {QStringLiteral("network-transmit-receive-symbolic")}},
        {QStringLiteral("paperclip"), {QStringLiteral("mail-attachment-symbolic")}},
        {QStringLiteral("doc.on.clipboard"), {QStringLiteral("edit-paste-symbolic")}},
        {QStringLiteral("doc.on.doc"), {QStringLiteral("edit-copy-symbolic")}},
        {QStringLiteral("arrow.up.circle.fill"), {QStringLiteral("go-up-symbolic")}},
        {QStringLiteral("arrow.down.doc.fill"), {QStringLiteral("document-save-symbolic")}},
        {QStringLiteral("video"), {QStringLiteral("video-x-generic-symbolic")}},
        {QStringLiteral("waveform"), {QStringLiteral("audio-x-generic-symbolic")}},
        {QStringLiteral("doc.richtext"), {QStringLiteral("x-office-document-symbolic")}},
        {QStringLiteral("clock.badge.xmark"), {QStringLiteral("alarm-symbolic")}},
        {QStringLiteral("plus"), {QStringLiteral("list-add-symbolic")}},
        {QStringLiteral("minus.circle.fill"), {QStringLiteral("list-remove-symbolic")}},
    };
    return table;
}

// Searches the rows in order and returns a pointer into the table; of duplicate names the first
// would win.
const SymbolEntry* entryFor(const QString& symbolName) {
    for (const SymbolEntry& entry : symbolTable()) {
        if (entry.symbolName == symbolName)
            return &entry;
    }
    return nullptr;
}

} // namespace

namespace SymbolIcon {

QStringList themeNames(const QString& symbolName) {
    const SymbolEntry* entry = entryFor(symbolName);
    return entry ? entry->themeNames : QStringList();
}

// Checks the name against the table before building a path: link gives :/symbols/link.png. The
// path can be opened only once the resources are registered, which icon() sees to.
QString fallbackPath(const QString& symbolName) {
    if (!entryFor(symbolName))
        return {};
    return QStringLiteral(":/symbols/%1.png").arg(symbolName);
}

QIcon icon(const QString& symbolName) {
    const SymbolEntry* entry = entryFor(symbolName);
    if (!entry)
        return QIcon();
    // fromTheme() gives a null icon for a missing name, so each name is tested first and the loop
    // can move on to the next.
    for (const QString& name : entry->themeNames) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    initializeSymbolResources();
    return QIcon(fallbackPath(symbolName));
}

// Null when the symbol is unknown or its picture cannot be loaded; such failures are not cached
// and are tried again on the next call.
QPixmap pixmap(const QString& symbolName, int side, const QColor& color, qreal devicePixelRatio) {
    // The cache is shared by the whole program, so the prefix keeps these keys apart. For link at
    // side 16 in opaque red at ratio 2 the key is pellaro-symbol/link/16/ffff0000/2.
    const QString key = QStringLiteral("pellaro-symbol/%1/%2/%3/%4")
                            .arg(symbolName)
                            .arg(side)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    const QIcon source = icon(symbolName);
    if (source.isNull())
        return QPixmap();
    // Physical pixels: side 16 at ratio 1.5 gives 24. The lower bound keeps a zero or tiny side
    // from asking for an empty picture.
    const int pixels = qMax(1, qRound(side * devicePixelRatio));
    QPixmap tinted(source.pixmap(QSize(pixels, pixels), 1.0));
    // An icon made from a file path counts as non-null even if the file cannot be read, so the
    // pixmap needs its own check.
    if (tinted.isNull())
        return QPixmap();
    // An icon may hand back less than the size asked for. In a square of 24, a 12 × 12 picture
    // grows to 24 × 24, while a 24 × 12 one keeps its shape.
    tinted = tinted.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        // Keep the picture's shape and coverage, paint it in the one colour.
        QPainter painter(&tinted);
        // SourceIn multiplies the fill by the alpha already there, so transparent pixels stay
        // clear and soft edges stay soft; a half-transparent colour halves the coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), color);
    }
    // Left until the scaling and filling are done, as both count raw pixels; 24 pixels at ratio
    // 1.5 then lay out as 16.
    tinted.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, tinted);
    return tinted;
}

void setSymbolName(QWidget* widget, const QString& symbolName) {
    widget->setProperty(symbolNameProperty, symbolName);
}

// Empty for a widget that was never given a symbol, since an invalid variant converts to an empty
// string.
QString symbolName(const QWidget* widget) {
    return widget->property(symbolNameProperty).toString();
}

} // namespace SymbolIcon
