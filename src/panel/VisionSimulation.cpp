/*
 * Simulates how colours and screenshots look under deuteranopia, protanopia or greyscale, and
 * measures colour difference and contrast. For the two deficiencies, simulate() turns bytes into
 * linear light through a lookup table built once, multiplies by a 3x3 matrix, then clamps and
 * encodes back to bytes. Lab conversion and luminance use the same table, so every measure shares
 * one sRGB decoding. The image version works out each distinct colour once and keeps the answers
 * in a hash.
 */
#include "panel/VisionSimulation.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
using Matrix = std::array<std::array<double, 3>, 3>;

// Machado, Oliveira and Fernandes (2009), the precomputed matrices of the
// paper's supplement for severity 1.0, in linear RGB.
constexpr Matrix kProtanopia{{{0.152286, 1.052583, -0.204868},
                              {0.114503, 0.786281, 0.099216},
                              {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia{{{0.367322, 0.860646, -0.227968},
                                {0.280085, 0.672501, 0.047413},
                                {-0.011820, 0.042940, 0.968881}}};

double decode(double s) {
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// The matrices can push a channel below 0 or above 1 through their negative coefficients, so the
// value is clamped before the power curve.
double encode(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// sRGB byte to linear light, once per byte value.
const std::array<double, 256>& linearTable() {
    // Built on the first call only. C++ makes the initialisation of a static local thread-safe.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = decode(i / 255.0);
        return t;
    }();
    return table;
}

// For example, 0.5 gives 127.5, which std::lround rounds away from zero to 128.
int toByte(double encoded) {
    return int(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
}

QRgb simulate(Vision vision, QRgb rgb) {
    const int r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    switch (vision) {
    case Vision::Normal:
        return qRgb(r, g, b);
    case Vision::Greyscale: {
        // Uses the encoded bytes, not linear light. For example, pure green (0, 255, 0) gives
        // 0.7152 × 255 = 182.4, which rounds to 182.
        const int y = int(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b));
        return qRgb(y, y, y);
    }
    case Vision::Deuteranopia:
    case Vision::Protanopia: {
        // Each row of the matrix gives one output channel from all three linear inputs.
        const Matrix& m = vision == Vision::Deuteranopia ? kDeuteranopia : kProtanopia;
        const auto& lin = linearTable();
        const double in[3] = {lin[r], lin[g], lin[b]};
        int out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = toByte(encode(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]));
        return qRgb(out[0], out[1], out[2]);
    }
    }
    // Reached only when vision holds a value outside the enum. The colour then comes back
    // unchanged.
    return rgb;
}

struct Lab {
    double L, a, b;
};

Lab toLab(const QColor& c) {
    const auto& lin = linearTable();
    const double r = lin[c.red()], g = lin[c.green()], b = lin[c.blue()];
    // X and Z are divided by the D65 white, so that white gives X = Y = Z = 1 and hence a = b = 0.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) {
        constexpr double d = 6.0 / 29;
        // The cube root above (6/29)³ and a straight line below it. The two pieces meet at that
        // threshold.
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
    };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double relativeLuminance(const QColor& c) {
    const auto& lin = linearTable();
    return 0.2126 * lin[c.red()] + 0.7152 * lin[c.green()] + 0.0722 * lin[c.blue()];
}
} // namespace

const char* VisionName(Vision vision) {
    switch (vision) {
    case Vision::Normal:
        return "normal";
    case Vision::Deuteranopia:
        return "deuteranopia";
    case Vision::Protanopia:
        return "protanopia";
    case Vision::Greyscale:
        return "greyscale";
    }
    return "?";
}

QColor SimulateVision(Vision vision, const QColor& colour) {
    return QColor::fromRgb(simulate(vision, colour.rgb()));
}

QImage SimulateVision(Vision vision, const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    if (vision == Vision::Normal)
        return out;
    // A screen holds few distinct colours: each is worked out once.
    QHash<QRgb, QRgb> seen;
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Forcing the alpha byte keeps one hash key per visible colour.
            const QRgb in = line[x] | 0xff000000u;
            auto it = seen.constFind(in);
            if (it == seen.constEnd())
                it = seen.insert(in, simulate(vision, in));
            line[x] = *it;
        }
    }
    return out;
}

double DeltaE76(const QColor& a, const QColor& b) {
    const Lab p = toLab(a), q = toLab(b);
    return std::sqrt((p.L - q.L) * (p.L - q.L) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Each luminance gets 0.05 added. White against black gives 1.05 / 0.05 = 21, the top of the
    // range.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
