#pragma once

#include <cstdint>
#include <vector>

// One segment of a synthesised sound. A level of 0 is a pause. The pitch
// glides from startHz to endHz; harmonics > 1 adds the odd overtones with
// falling weight, which turns a pure beep into a buzz.
struct Tone {
    double startHz = 0;
    double endHz = 0;
    double seconds = 0;
    double level = 0; // 0..1 of full scale
    int harmonics = 1;
};

// Renders tones one after the other as 16-bit mono samples. Each tone fades in
// and out over fadeSeconds (raised cosine) so that no segment starts or ends
// with a jump, which a speaker plays as a click.
std::vector<int16_t> SynthesizeTones(const std::vector<Tone>& tones, int sampleRate, double fadeSeconds);

constexpr int kSoundSampleRate = 44100;

// The station's own sounds: a short rising two-tone beep for an accepted
// pickup, a lower descending buzz for a refusal, and a plain beep used only
// when neither the requested file nor the desktop's alert sound can be played.
std::vector<Tone> OkSoundTones();
std::vector<Tone> ErrorSoundTones();
std::vector<Tone> ProvisionalSoundTones();
std::vector<Tone> FallbackBeepTones();
constexpr double kSoundFadeSeconds = 0.006;
