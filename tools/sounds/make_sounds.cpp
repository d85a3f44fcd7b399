// Writes the station's verdict sounds, OK.wav, error.wav and provisional.wav, into the folder
// given on the command line, and prints each file's length.

#include "sound/ToneSynth.h"

#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// Writes mono 16-bit PCM at kSoundSampleRate; with one channel, each sample is one frame.
bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = kSoundSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        // With no handle yet, sf_strerror(nullptr) reports the error from the failed open.
        std::fprintf(stderr, "make_sounds: cannot create %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto frames = static_cast<sf_count_t>(samples.size());
    // A short write counts as failure: the number of frames written must equal the number of
    // samples.
    const bool ok = sf_writef_short(file, samples.data(), frames) == frames;
    if (!ok)
        std::fprintf(stderr, "make_sounds: cannot write %s: %s\n", path.c_str(), sf_strerror(file));
    // The file is closed even after a failed write, and a failed close also makes the result
    // false.
    return sf_close(file) == 0 && ok;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        std::vector<Tone> tones;
    } sounds[] = {{"OK.wav", OkSoundTones()}, {"error.wav", ErrorSoundTones()},
                   {"provisional.wav", ProvisionalSoundTones()}};
    for (const auto& sound : sounds) {
        const std::vector<int16_t> samples =
            SynthesizeTones(sound.tones, kSoundSampleRate, kSoundFadeSeconds);
        // The first file that fails stops the run with status 1, and any files written before it
        // are left in place.
        if (!writeWav(folder + "/" + sound.name, samples))
            return 1;
        // Length in seconds is samples divided by the sample rate; at 44100 Hz, 22050 samples
        // would print 0.500 s.
        std::printf("%s: %zu samples, %.3f s\n", sound.name, samples.size(),
                    static_cast<double>(samples.size()) / kSoundSampleRate);
    }
    return 0;
}
