#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Interleaved 16-bit frames from a sound file (any format libsndfile reads:
// WAV, Ogg Vorbis, ...) or from samples already in memory.
class SoundStream {
public:
    virtual ~SoundStream() = default;

    // nullptr when the file is missing or cannot be decoded.
    static std::unique_ptr<SoundStream> openFile(const QString& path);
    static std::unique_ptr<SoundStream> fromSamples(int channels, int sampleRate,
                                                    std::vector<int16_t> samples);

    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }

    // Fills out with up to frames frames; returns how many, 0 at the end.
    virtual std::int64_t readFrames(int16_t* out, std::int64_t frames) = 0;

protected:
    SoundStream(int channels, int sampleRate) : m_channels(channels), m_sampleRate(sampleRate) {}

private:
    int m_channels;
    int m_sampleRate;
};
