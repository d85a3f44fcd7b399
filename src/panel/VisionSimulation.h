#pragma once

#include <QColor>
#include <QImage>

// How an operator with a colour vision deficiency sees the desk's screen,
// for checking that a verdict reads without colour. Widget-free: colours and
// images only.
//
// Deuteranopia and protanopia: Machado, Oliveira and Fernandes, "A
// Physiologically-based Model for Simulation of Color Vision Deficiency",
// IEEE TVCG 15(6), 2009, severity 1.0, applied to linear RGB (sRGB decoded,
// multiplied, clamped and encoded again). Greyscale: Rec. 709 luma of the
// encoded values, as a monochrome screen or a photocopy shows it.
enum class Vision { Normal, Deuteranopia, Protanopia, Greyscale };

inline constexpr Vision kVisions[] = {Vision::Normal, Vision::Deuteranopia, Vision::Protanopia,
                                      Vision::Greyscale};

// "normal", "deuteranopia", "protanopia", "greyscale": file names and log words.
const char* VisionName(Vision vision);

QColor SimulateVision(Vision vision, const QColor& colour);
// The same for every pixel; the result is Format_RGB32.
QImage SimulateVision(Vision vision, const QImage& image);

// CIE 1976 colour difference (ΔE*ab) of two sRGB colours, D65 white.
double DeltaE76(const QColor& a, const QColor& b);
// WCAG 2 contrast ratio of two sRGB colours, from 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);
