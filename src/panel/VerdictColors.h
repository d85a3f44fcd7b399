#pragma once

#include <QColor>

// The verdict colours the operator reads from across the desk.
namespace VerdictColors {
inline const QColor EmptyGrey{192, 192, 192};
inline const QColor RemarkGrey{64, 64, 64};
inline const QColor AcceptedGreen{0, 192, 0};
inline const QColor CollectedRed{192, 0, 0};
inline const QColor RefusalOrange{255, 128, 0};
inline const QColor UndoneBlue{0, 96, 208};

// The remark line is written in its verdict's colour, on the frame's light
// face: the band's own green and orange read too faintly there (about 2:1),
// so the remark takes a darker shade of the same hue.
inline QColor RemarkOn(const QColor& band) {
    if (band == AcceptedGreen)
        return QColor(0, 120, 0);
    if (band == RefusalOrange)
        return QColor(170, 70, 0);
    if (band == UndoneBlue)
        return UndoneBlue;
    if (band == CollectedRed)
        return CollectedRed;
    return RemarkGrey;
}
} // namespace VerdictColors
