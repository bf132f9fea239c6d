// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cmath>
#include <cstdint>

// Twips are the unit in which the windows' design data is written: 15 twips to a pixel
// (96 dots per inch). Positions and sizes stay in twips in the code and are converted here,
// and nowhere else, when they meet Qt's pixels.
namespace Twips
{

inline constexpr int PerPixel = 15;

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4): the rounding every conversion of the
// design data uses, so results do not depend on the floating-point environment.
inline std::int32_t roundEven(double value)
{
    const double lower = std::floor(value);
    const double diff = value - lower;
    double result = lower;
    if (diff > 0.5) {
        result = lower + 1.0;
    } else if (diff == 0.5) {
        result = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    return static_cast<std::int32_t>(result);
}

// Twips to whole pixels.
inline int toPixels(double twips)
{
    return roundEven(twips / PerPixel);
}
// Twips to pixels, keeping fractions (for comparisons and painting).
inline constexpr double toPixelsF(double twips)
{
    return twips / PerPixel;
}
// Pixels to twips.
inline constexpr int fromPixels(int pixels)
{
    return pixels * PerPixel;
}
inline constexpr double fromPixelsF(double pixels)
{
    return pixels * PerPixel;
}

inline QPoint toPixels(QPoint twips)
{
    return {toPixels(twips.x()), toPixels(twips.y())};
}
inline QSize toPixels(QSize twips)
{
    return {toPixels(twips.width()), toPixels(twips.height())};
}
// A rectangle given in twips as the design data writes it: left, top, width, height.
inline QRect rect(int left, int top, int width, int height)
{
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}
inline QRect fromPixels(const QRect& pixels)
{
    return {fromPixels(pixels.x()), fromPixels(pixels.y()), fromPixels(pixels.width()),
            fromPixels(pixels.height())};
}

} // namespace Twips
