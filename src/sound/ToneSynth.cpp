#include "sound/ToneSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
double fadeGain(std::size_t i, std::size_t count, std::size_t fadeSamples) {
    if (fadeSamples == 0)
        return 1.0;
    const std::size_t fromEdge = std::min(i, count - 1 - i);
    if (fromEdge >= fadeSamples)
        return 1.0;
    // Raised cosine from 0 at the edge to 1 at fadeSamples.
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fromEdge) /
                                static_cast<double>(fadeSamples));
}

double waveform(double phase, int harmonics) {
    double v = 0;
    double norm = 0;
    for (int k = 1; k <= 2 * harmonics - 1; k += 2) {
        v += std::sin(phase * k) / k;
        norm += 1.0 / k;
    }
    return v / norm;
}
} // namespace

std::vector<int16_t> SynthesizeTones(const std::vector<Tone>& tones, int sampleRate, double fadeSeconds) {
    std::vector<int16_t> out;
    const auto fadeSamples = static_cast<std::size_t>(std::lround(fadeSeconds * sampleRate));
    for (const Tone& t : tones) {
        const auto count = static_cast<std::size_t>(std::lround(t.seconds * sampleRate));
        if (count == 0)
            continue;
        const std::size_t fade = std::min(fadeSamples, count / 2);
        double phase = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double progress = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
            const double hz = t.startHz + (t.endHz - t.startHz) * progress;
            const double v = t.level * fadeGain(i, count, fade) * waveform(phase, std::max(1, t.harmonics));
            out.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)));
            phase += 2 * std::numbers::pi * hz / sampleRate;
            if (phase > 2 * std::numbers::pi)
                phase -= 2 * std::numbers::pi;
        }
    }
    return out;
}

std::vector<Tone> OkSoundTones() {
    // A5 then E6: a rising fifth reads as "done" without being shrill.
    return {
        {880.0, 880.0, 0.085, 0.55, 1},
        {0, 0, 0.015, 0, 1},
        {1318.5, 1318.5, 0.13, 0.55, 1},
    };
}

std::vector<Tone> ErrorSoundTones() {
    // Two falling low buzzes; the overtones make them audible on small
    // speakers that barely reproduce the fundamental.
    return {
        {330.0, 300.0, 0.20, 0.9, 4},
        {0, 0, 0.05, 0, 1},
        {247.0, 196.0, 0.34, 0.9, 4},
    };
}

std::vector<Tone> ProvisionalSoundTones() {
    // Three short level beeps, unlike the rising pair of a confirmed
    // handout: "handed out, but not yet on the server".
    return {
        {740.0, 740.0, 0.07, 0.6, 2}, {0, 0, 0.06, 0, 1}, {740.0, 740.0, 0.07, 0.6, 2},
        {0, 0, 0.06, 0, 1},           {740.0, 740.0, 0.07, 0.6, 2},
    };
}

std::vector<Tone> FallbackBeepTones() {
    return {{800.0, 800.0, 0.2, 0.5, 1}};
}
