#pragma once

#include <QColor>

// The verdict colours the operator reads from across the desk.
namespace VerdictColors {
inline const QColor EmptyGrey{192, 192, 192};
inline const QColor RemarkGrey{64, 64, 64};
inline const QColor AcceptedGreen{0, 192, 0};
inline const QColor CollectedRed{192, 0, 0};
inline const QColor RefusalOrange{255, 128, 0};
} // namespace VerdictColors
