#pragma once

#include "layout/LayoutControl.h"

// The four anchoring operations of the resize pass. Each grows or shifts one
// control by its share of the window's change in size since the last pass:
// of `count` controls sharing the change along the axis, the one at
// `position` (counted from 1) grows by one count-th of it (Expand) and moves
// by (position - 1) count-ths (Expand and Move).
//
// The change is taken from the window (its Width or Height minus the recorded
// lngLastWidth or lngLastHeight) when both explicit changes are 0, otherwise it
// is the explicit change of the operation's own axis. Along works on Left and
// Width, Bottom on Top and Height.
//
// Errors (an overflowing share or offset, a size the control refuses) are
// reported under the operation's own name and end it; what was already
// written stays, and nothing reaches the caller.
void Rpl_Expand_Along(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                      qint32 horizontalChange, qint32 verticalChange);
void Rpl_Expand_Bottom(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                       qint32 horizontalChange, qint32 verticalChange);
void Rpl_Move_Along(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                    qint32 horizontalChange, qint32 verticalChange);
void Rpl_Move_Bottom(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                     qint32 horizontalChange, qint32 verticalChange);
