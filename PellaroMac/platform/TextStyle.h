#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// The text styles of our views, each a size in logical pixels (the point sizes the layouts are drawn
// to, one point a pixel) and a weight. Every view takes its fonts from here, so the sizes live in one
// table.
struct TextStyle {
    int pixelSize = 13;
    QFont::Weight weight = QFont::Normal;
    bool monospaced = false;

    // The application font (or the system's fixed-width font) at this size and weight.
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
// The settings, onboarding and transfer windows: the platform's text styles.
inline constexpr TextStyle body{13, QFont::Normal};
inline constexpr TextStyle bodyMonospaced{13, QFont::Normal, true};
inline constexpr TextStyle callout{12, QFont::Normal};
inline constexpr TextStyle calloutMedium{12, QFont::Medium};
inline constexpr TextStyle calloutSemibold{12, QFont::DemiBold};
inline constexpr TextStyle calloutMonospaced{12, QFont::Normal, true};
inline constexpr TextStyle caption{10, QFont::Normal};
inline constexpr TextStyle captionMedium{10, QFont::Medium};
inline constexpr TextStyle captionSemibold{10, QFont::DemiBold};
inline constexpr TextStyle caption2{10, QFont::Normal};
inline constexpr TextStyle headline{13, QFont::Bold};
inline constexpr TextStyle rowTitle{13, QFont::DemiBold};
inline constexpr TextStyle title3{15, QFont::Normal};
inline constexpr TextStyle title3Semibold{15, QFont::DemiBold};
inline constexpr TextStyle largeTitle{26, QFont::Normal};
inline constexpr TextStyle settingsTitle{22, QFont::Bold};
inline constexpr TextStyle onboardingTitle{24, QFont::Bold};
inline constexpr TextStyle transferTitle{16, QFont::DemiBold};
inline constexpr TextStyle featureSymbol{17, QFont::DemiBold};
inline constexpr TextStyle composerSymbol{14, QFont::DemiBold};
inline constexpr TextStyle sendSymbol{24, QFont::Normal};
inline constexpr TextStyle emptyTransferSymbol{36, QFont::Normal};
inline constexpr TextStyle dropSymbol{38, QFont::Normal};
inline constexpr TextStyle placeholderSymbol{40, QFont::Medium};
} // namespace TextStyles

// The colours of text and symbols by role, on the light surfaces of our views.
namespace TextColors {
inline const QColor primary = QColor::fromRgbF(0, 0, 0, 0.85f);
inline const QColor secondary = QColor::fromRgbF(0, 0, 0, 0.5f);
inline const QColor tertiary = QColor::fromRgbF(0, 0, 0, 0.26f);
inline const QColor accent = QColor::fromRgbF(0.0f, 0.48f, 1.0f);
inline const QColor green = QColor::fromRgbF(0.2f, 0.7f, 0.3f);
inline const QColor blue = QColor::fromRgbF(0.0f, 0.48f, 1.0f);
inline const QColor orange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);

// The colour of a role by the name views record it under ("primary", "secondary", "tertiary",
// "accent", "green", "blue", "orange"); the primary colour for a name we do not know.
QColor named(const QString& role);
} // namespace TextColors
