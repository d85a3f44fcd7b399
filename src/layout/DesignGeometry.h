#pragma once

#include <QString>
#include <span>

// The station window as designed: where each control sits, in twips, when the window is
// created and before the first resize pass. Controls inside Frame1 are placed
// relative to the frame.
struct DesignRect {
    const char* name;
    float left, top, width, height;
};

// The designed font of a text-bearing control (point size as designed; the
// face may be replaced by the configured screen font, the size never).
struct DesignFont {
    const char* name;
    const char* family;
    double pointSize;
    bool bold;
};

constexpr int kDesignClientWidth = 18660;  // twips
constexpr int kDesignClientHeight = 12525; // twips

// The 17 controls in creation order: Shape1, FXServidor, Frame1, then the
// controls inside Frame1.
std::span<const DesignRect> DesignGeometry();
// The rectangle of the named control, or nullptr for an unknown name.
const DesignRect* FindDesignRect(const char* name);
// True for the controls whose container is Frame1.
bool IsInsideFrame1(const char* name);

// Fonts of the labels and the code field; FXServidor keeps the default font
// and Shape1 and Frame1 show no text.
std::span<const DesignFont> DesignFonts();
const DesignFont* FindDesignFont(const char* name);

QString DesignWindowTitle();
