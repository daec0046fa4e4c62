#pragma once

#include <QColor>
#include <QFont>

// The text styles of our views, each a size in logical pixels (the point sizes the layouts are drawn
// to, one point a pixel) and a weight. Every view takes its fonts from here, so the sizes live in one
// table.
struct TextStyle {
    int pixelSize = 13;
    QFont::Weight weight = QFont::Normal;

    // The application font at this size and weight.
    QFont font() const;

    bool operator==(const TextStyle&) const = default;
};

namespace TextStyles {
// History panel header.
inline constexpr TextStyle filterTitle{12, QFont::Medium};
inline constexpr TextStyle selectedFilterTitle{12, QFont::DemiBold};
inline constexpr TextStyle filterBadge{9, QFont::DemiBold};
inline constexpr TextStyle searchSymbol{12, QFont::DemiBold};
inline constexpr TextStyle searchField{12, QFont::Normal};
inline constexpr TextStyle toolbarSymbol{11, QFont::Bold};
// Empty state of the panel.
inline constexpr TextStyle emptyStateSymbol{32, QFont::Normal};
inline constexpr TextStyle emptyStateTitle{17, QFont::DemiBold};
inline constexpr TextStyle emptyStateDescription{13, QFont::Normal};
// Clip card.
inline constexpr TextStyle cardTitle{12, QFont::Bold};
inline constexpr TextStyle cardTime{9, QFont::Medium};
inline constexpr TextStyle cardPin{9, QFont::Bold};
inline constexpr TextStyle cardTileSymbol{12, QFont::DemiBold};
inline constexpr TextStyle cardText{13, QFont::Medium};
inline constexpr TextStyle cardFileSymbol{42, QFont::Light};
inline constexpr TextStyle cardFileName{12, QFont::DemiBold};
inline constexpr TextStyle cardFooter{9, QFont::Medium};
inline constexpr TextStyle cardBadge{9, QFont::DemiBold};
} // namespace TextStyles

// The colours of text and symbols by role, on the light surfaces of our views.
namespace TextColors {
inline const QColor primary = QColor::fromRgbF(0, 0, 0, 0.85f);
inline const QColor secondary = QColor::fromRgbF(0, 0, 0, 0.5f);
inline const QColor tertiary = QColor::fromRgbF(0, 0, 0, 0.26f);
} // namespace TextColors
