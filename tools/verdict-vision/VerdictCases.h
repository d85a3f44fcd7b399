#pragma once

#include "pickup/Verdict.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <utility>
#include <vector>

class QWidget;

// What a verdict asks the operator to do with the bib in front of them.
enum class Request { HandOut, DoNotHandOut, AlreadyHandedOut, TakeBack };

// One verdict the panel can show, as a runner's registration at the desk
// produces it: every kind, and a provisional handout.
struct VerdictCase {
    const char* name;  // file name: "accepted", "not-found", ...
    const char* title; // the sheet's caption
    Request request;
    Verdict verdict;
};

const std::vector<VerdictCase>& VerdictCases();

// The window's picture as the screen shows it.
QImage GrabWindow(QWidget& window);

// Where the cue label sits in the window's picture (empty when hidden).
QRect CueRect(const QWidget& window);

// The strip of the window below the panel's frame, where the cue sits: the
// same rectangle for every verdict at one window size.
QRect CueStrip(const QWidget& window);

// The share of pixels (0 to 1) whose Rec. 709 luma differs by more than
// `levels` (of 255) between two pictures of the same size.
double LumaChangedShare(const QImage& a, const QImage& b, int levels);

// The two colours most pixels of the rectangle have: a flat backing with
// solid type shows its backing first and its type second.
std::pair<QColor, QColor> TwoMainColours(const QImage& image, const QRect& rect);
