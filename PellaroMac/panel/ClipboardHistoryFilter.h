#pragma once

#include "history/ClipboardClip.h"

#include <QString>
#include <array>
#include <optional>

// The history panel's tabs, in the order they are shown (badges Alt+1 to Alt+6).
enum class ClipboardHistoryFilter { clipboard, text, links, images, files, pinned };

namespace ClipboardHistoryFilters {
inline constexpr std::array<ClipboardHistoryFilter, 6> allCases{
    ClipboardHistoryFilter::clipboard, ClipboardHistoryFilter::text,  ClipboardHistoryFilter::links,
    ClipboardHistoryFilter::images,    ClipboardHistoryFilter::files, ClipboardHistoryFilter::pinned};

// "Clipboard", "Text", "Links", "Images", "Files", "Pinned"; also the filter's identity.
QString rawValue(ClipboardHistoryFilter filter);
// Only an exact match of one of the six raw values gives a filter.
std::optional<ClipboardHistoryFilter> fromRawValue(const QString& rawValue);
// The filter at a position of allCases, from 0; none out of range.
std::optional<ClipboardHistoryFilter> fromIndex(int index);
int index(ClipboardHistoryFilter filter);
// The raw value as a localized string.
QString title(ClipboardHistoryFilter filter);
QString symbolName(ClipboardHistoryFilter filter);
// Whether a clip belongs under the tab. A file whose MIME type begins with "image/" (compared with
// case) is listed under Images, not under Files.
bool passes(ClipboardHistoryFilter filter, const ClipboardClip& clip);
} // namespace ClipboardHistoryFilters
