#pragma once

#include <cstdint>
#include <memory>

// The one place that talks to the platform's audio layer (ALSA here), so that
// another platform needs only its own SoundDevice.cpp.

// Playback devices on offer right now: the playback PCM devices of the sound
// cards plus the configured default output when it leads somewhere (a "null"
// default discards everything and does not count). Read fresh on each call,
// including the audio configuration, so devices added or removed while the
// station runs are seen at once.
int PlaybackDeviceCount();

// The default output, opened for one sound.
class SoundOutput {
public:
    enum class OpenResult { Opened, Busy, Unavailable };

    SoundOutput();
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Never waits for the device: a device held by someone else answers Busy.
    OpenResult open();
    // Sets up 16-bit interleaved frames; false when the device refuses the format.
    bool configure(int channels, int sampleRate);
    // Blocks until every frame is queued; false when the device fails.
    bool write(const int16_t* frames, std::int64_t count);
    // Blocks until the queued frames have been played.
    void drain();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
