#include "panel/VerdictColors.h"
#include "panel/VisionSimulation.h"

#include <gtest/gtest.h>

// The simulation against figures worked out apart from it: the paper's
// matrices on a primary, white kept white, and the band colours' differences
// that showed the trouble in the first place.

namespace {
std::string rgb(const QColor& c) {
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}
} // namespace

TEST(VisionSimulation, AgreesWithThePapersMatricesAndLuma) {
    struct Case {
        Vision vision;
        QColor in, out;
    };
    // Pure green under deuteranopia is the matrix's middle column (0.860646,
    // 0.672501, 0.042940) in linear light, sRGB-encoded; pure red under
    // protanopia its first (0.152286, 0.114503, -0.003882 clamped to 0).
    const Case cases[] = {
        {Vision::Deuteranopia, QColor(0, 255, 0), QColor(239, 214, 58)},
        {Vision::Protanopia, QColor(255, 0, 0), QColor(109, 95, 0)},
        {Vision::Deuteranopia, QColor(255, 255, 255), QColor(255, 255, 255)},
        {Vision::Protanopia, QColor(255, 255, 255), QColor(255, 255, 255)},
        {Vision::Protanopia, QColor(0, 0, 0), QColor(0, 0, 0)},
        {Vision::Greyscale, VerdictColors::AcceptedGreen, QColor(137, 137, 137)},
        {Vision::Greyscale, VerdictColors::RefusalOrange, QColor(146, 146, 146)},
        {Vision::Normal, VerdictColors::RefusalOrange, VerdictColors::RefusalOrange},
    };
    for (const Case& c : cases) {
        const QColor seen = SimulateVision(c.vision, c.in);
        EXPECT_EQ(rgb(seen), rgb(c.out)) << VisionName(c.vision) << " of " << rgb(c.in);
        // The image path gives the same pixel as the colour path.
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(c.in);
        EXPECT_EQ(rgb(SimulateVision(c.vision, one).pixelColor(0, 0)), rgb(c.out)) << VisionName(c.vision);
    }
}

TEST(VisionSimulation, GreenAndOrangeCollideForRedGreenDeficiencies) {
    // Measured when the trouble was found: ΔE 113 with normal vision, 13 to
    // 14 with deuteranopia and protanopia (the simulated colours are whole
    // bytes, as on the screen, which moves the figures by a tenth or so).
    const QColor green = VerdictColors::AcceptedGreen, orange = VerdictColors::RefusalOrange;
    const auto seen = [&](Vision v) { return DeltaE76(SimulateVision(v, green), SimulateVision(v, orange)); };
    EXPECT_NEAR(seen(Vision::Normal), 112.7, 0.1);
    for (Vision v : {Vision::Deuteranopia, Vision::Protanopia}) {
        EXPECT_GE(seen(v), 13.0) << VisionName(v);
        EXPECT_LE(seen(v), 14.5) << VisionName(v);
    }
    EXPECT_NEAR(ContrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21.0, 1e-9);
}
