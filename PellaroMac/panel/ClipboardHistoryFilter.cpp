/*
 * Gives each history tab its raw value, title and symbol, and decides which clips belong under it.
 * Lookups use the enum's numeric value as a position, so the enum, allCases and kEntries must keep
 * the same order; a new filter has to be added to all three and to passes.
 */
#include "panel/ClipboardHistoryFilter.h"

#include <QCoreApplication>

namespace {

constexpr const char* kContext = "ClipboardHistoryView";

struct FilterEntry {
    ClipboardHistoryFilter filter;
    // Serves as both the untranslated identity and the key for the translated title, so changing
    // it affects both.
    const char* rawValue;
    const char* symbolName;
};

constexpr std::array<FilterEntry, 6> kEntries{{
    {ClipboardHistoryFilter::clipboard, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Clipboard"),
     "clock.arrow.circlepath"},
    {ClipboardHistoryFilter::text, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Text"), "text.alignleft"},
    {ClipboardHistoryFilter::links, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Links"), "link"},
    {ClipboardHistoryFilter::images, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Images"), "photo"},
    {ClipboardHistoryFilter::files, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Files"), "doc"},
    {ClipboardHistoryFilter::pinned, QT_TRANSLATE_NOOP("ClipboardHistoryView", "Pinned"), "pin.fill"},
}};

const FilterEntry& entryFor(ClipboardHistoryFilter filter) {
    // The value is used directly as a position, so it must be one of the declared filters.
    return kEntries[static_cast<size_t>(ClipboardHistoryFilters::index(filter))];
}

} // namespace

namespace ClipboardHistoryFilters {

QString rawValue(ClipboardHistoryFilter filter) {
    return QString::fromLatin1(entryFor(filter).rawValue);
}

std::optional<ClipboardHistoryFilter> fromRawValue(const QString& rawValue) {
    for (const FilterEntry& entry : kEntries) {
        if (rawValue == QLatin1StringView(entry.rawValue))
            return entry.filter;
    }
    return std::nullopt;
}

std::optional<ClipboardHistoryFilter> fromIndex(int index) {
    // Valid positions are 0 to 5; -1 and 6 give none, so a caller can pass an unchecked number.
    if (index < 0 || index >= static_cast<int>(allCases.size()))
        return std::nullopt;
    return allCases[static_cast<size_t>(index)];
}

int index(ClipboardHistoryFilter filter) {
    return static_cast<int>(filter);
}

QString title(ClipboardHistoryFilter filter) {
    // The context must equal the one in the QT_TRANSLATE_NOOP marks, or the lookup falls back to
    // the raw value.
    return QCoreApplication::translate(kContext, entryFor(filter).rawValue);
}

QString symbolName(ClipboardHistoryFilter filter) {
    return QString::fromLatin1(entryFor(filter).symbolName);
}

bool passes(ClipboardHistoryFilter filter, const ClipboardClip& clip) {
    // Tabs overlap: a pinned text clip passes under clipboard, text and pinned.
    switch (filter) {
    case ClipboardHistoryFilter::clipboard:
        return true;
    case ClipboardHistoryFilter::text:
        return clip.kind == ClipboardClipKind::text;
    case ClipboardHistoryFilter::links:
        return clip.kind == ClipboardClipKind::link;
    case ClipboardHistoryFilter::images:
        return clip.showsImage();
    case ClipboardHistoryFilter::files:
        return clip.kind == ClipboardClipKind::file && !clip.hasImageMimeType();
    case ClipboardHistoryFilter::pinned:
        return clip.isPinned;
    }
    // Reached only by a value outside the enum, which then matches no clip.
    return false;
}

} // namespace ClipboardHistoryFilters
