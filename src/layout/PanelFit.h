#pragma once

#include <array>

class QLabel;
class QWidget;

// The texts of the station window's frame that the fitting looks after. The code entry
// is never moved; everything else may be.
struct PanelFitControls {
    QWidget* frame = nullptr;
    QWidget* codeCaption = nullptr;
    QWidget* codeField = nullptr;
    QLabel* FXDorsal_No = nullptr;
    QLabel* LBobs = nullptr;
    QLabel* FXProva_Tipo = nullptr;
    QLabel* FXProva = nullptr;
    // Caption and value of the four data rows, top to bottom.
    std::array<QLabel*, 4> captions{};
    std::array<QLabel*, 4> values{};
    // The verdict's cue, on the band below the frame (a sibling of the frame).
    QLabel* LBsinal = nullptr;
};

// Points below which no text of the panel is shrunk.
constexpr double kReadableLargePoints = 12.0;
constexpr double kReadableRowPoints = 9.0;

// Runs after the resize pass has placed the controls (and after every change
// of the panel's texts), on the pixel geometry the pass produced. Where the
// designed sizes already fit, nothing changes but the labels' heights, which
// grow to a whole line. Otherwise, conservatively:
//  - each large label's font shrinks until its text fits the frame's width,
//    never below kReadableLargePoints; the remark line wraps to at most two
//    lines before it shrinks;
//  - texts whose ink would touch or overlap are pushed apart downwards, then
//    pulled up together from the frame's bottom edge, and when that is not
//    enough the large fonts shrink in steps;
//  - the data rows move left when a long value would cross the frame's right
//    edge, and their values shrink only when moving is not enough.
// Fonts keep their face and weight; only the point size changes, starting
// again from the designed size on every call.
//
// The cue takes the band's strip below the frame, centred: its type as large
// as the strip's height allows, smaller only when its text would be wider
// than the window; it never reaches into the frame.
void FitPanel(const PanelFitControls& controls);
