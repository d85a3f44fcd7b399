/*
 * Checks the two built verdict sounds against what a listener needs. Each must be a short mono
 * 16-bit PCM WAV at 44100 Hz that starts and ends near silence, never jumps far enough to click,
 * and peaks loud enough to hear. The OK sound must rise in pitch, and the error sound must fall
 * and start lower. load reads the header through libsndfile and the samples through
 * decodeSoundFile, and pitchHz estimates frequency by counting zero crossings.
 */
#include "sound/SoundTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>

namespace {
struct SoundFacts {
    SF_INFO info{};
    std::vector<int16_t> samples;
    double seconds() const { return static_cast<double>(info.frames) / info.samplerate; }
};

SoundFacts load(const char* name) {
    SoundFacts facts;
    // The handle is opened only so libsndfile fills info with format, channels, rate and frame
    // count. A file that cannot be opened leaves samples empty, and every test asserts against
    // that before measuring.
    SNDFILE* f = sf_open(QFile::encodeName(builtSound(name)).constData(), SFM_READ, &facts.info);
    if (!f)
        return facts;
    sf_close(f);
    facts.samples = decodeSoundFile(builtSound(name));
    return facts;
}

// Pitch estimate of a stretch of sound: zero crossings per second / 2.
double pitchHz(const std::vector<int16_t>& s, double fromSec, double toSec, int rate) {
    const auto from = static_cast<std::size_t>(fromSec * rate);
    const auto to = std::min(s.size(), static_cast<std::size_t>(toSec * rate));
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    // Each cycle crosses zero twice, so a 440 Hz tone gives about 880 crossings per second, and
    // halving that returns 440.
    return crossings / 2.0 / (static_cast<double>(to - from) / rate);
}

int largestStep(const std::vector<int16_t>& s) {
    int step = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        step = std::max(step, std::abs(s[i] - s[i - 1]));
    return step;
}

TEST(GeneratedSounds, AreShortMonoCdRateWavesWithoutClicks) {
    const struct {
        const char* name;
        double maxSeconds;
    } cases[] = {{"OK.wav", 0.3}, {"error.wav", 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundFacts s = load(c.name);
        ASSERT_FALSE(s.samples.empty());
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(s.info.channels, 1);
        EXPECT_EQ(s.info.samplerate, 44100);
        EXPECT_GT(s.seconds(), 0.1);
        EXPECT_LT(s.seconds(), c.maxSeconds);
        // Fades: silence at both ends and no jump anywhere that a speaker
        // would turn into a click (a cut-off tone jumps by well over 10000).
        EXPECT_LT(std::abs(s.samples.front()), 100);
        EXPECT_LT(std::abs(s.samples.back()), 100);
        EXPECT_LT(largestStep(s.samples), 7000);
        const auto loudest = *std::max_element(s.samples.begin(), s.samples.end());
        EXPECT_GT(loudest, 12000) << "too quiet to hear at a busy desk";
    }
}

TEST(GeneratedSounds, OkRisesAndErrorFallsBelowIt) {
    const SoundFacts ok = load("OK.wav");
    const SoundFacts error = load("error.wav");
    ASSERT_FALSE(ok.samples.empty());
    ASSERT_FALSE(error.samples.empty());
    const double okFirst = pitchHz(ok.samples, 0.0, 0.08, 44100);
    const double okLast = pitchHz(ok.samples, ok.seconds() - 0.1, ok.seconds(), 44100);
    const double errorFirst = pitchHz(error.samples, 0.0, 0.15, 44100);
    const double errorLast = pitchHz(error.samples, error.seconds() - 0.2, error.seconds(), 44100);
    EXPECT_GT(okLast, okFirst * 1.2);
    EXPECT_LT(errorLast, errorFirst * 0.9);
    EXPECT_LT(errorFirst, okFirst * 0.6);
}
} // namespace
