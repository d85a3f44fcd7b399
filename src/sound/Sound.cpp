/*
 * Plays verdict sounds synchronously through one opened output: the requested file, else the
 * desktop alert, else a synthesized beep. Each is streamed in chunks of 4096 frames. FolderSounds
 * maps each verdict to a file name in its folder and checks for a device before every sound.
 */
#include "sound/Sound.h"

#include "sound/AlertSound.h"
#include "sound/SoundDevice.h"
#include "sound/SoundStream.h"
#include "sound/ToneSynth.h"

#include <QCoreApplication>

#include <vector>

namespace {
enum class PlayResult { Played, Unplayable, DeviceFailed };

PlayResult playStream(SoundOutput& out, SoundStream& stream) {
    if (!out.configure(stream.channels(), stream.sampleRate()))
        return PlayResult::Unplayable;
    constexpr std::int64_t kChunkFrames = 4096;
    // The samples are interleaved, so 4096 frames of a stereo file need 8192 slots.
    std::vector<int16_t> buffer(static_cast<std::size_t>(kChunkFrames * stream.channels()));
    for (;;) {
        const std::int64_t got = stream.readFrames(buffer.data(), kChunkFrames);
        if (got <= 0)
            break;
        if (!out.write(buffer.data(), got))
            return PlayResult::DeviceFailed;
    }
    out.drain();
    return PlayResult::Played;
}

} // namespace

bool SoundAvailable() {
    return PlaybackDeviceCount() >= 1;
}

void PlaySoundFile(const QString& path) {
    SoundOutput out;
    // A busy or missing device returns here, before any source is opened.
    if (out.open() != SoundOutput::OpenResult::Opened)
        return;

    // The requested file, else the desktop's alert, else a beep of our own.
    const std::function<std::unique_ptr<SoundStream>()> sources[] = {
        [&path] { return SoundStream::openFile(path); },
        [] { return SoundStream::openFile(DefaultAlertSoundPath()); },
        [] {
            return SoundStream::fromSamples(
                1, kSoundSampleRate,
                SynthesizeTones(FallbackBeepTones(), kSoundSampleRate, kSoundFadeSeconds));
        },
    };
    for (const auto& source : sources) {
        const std::unique_ptr<SoundStream> stream = source();
        // Only Unplayable, where the output refused the stream's format, moves on to the next
        // source. A device failure ends the sound just as success does, and a source that cannot
        // be opened is skipped.
        if (stream && playStream(out, *stream) != PlayResult::Unplayable)
            return;
    }
}

FolderSounds::FolderSounds(QString folder) : m_folder(std::move(folder)) {}

void FolderSounds::playOk() {
    play(QStringLiteral("OK.wav"));
}

void FolderSounds::playError() {
    play(QStringLiteral("error.wav"));
}

void FolderSounds::playProvisional() {
    play(QStringLiteral("provisional.wav"));
}

QString FolderSounds::folder() const {
    return m_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_folder;
}

void FolderSounds::play(const QString& fileName) const {
    // Asked anew for every sound: a device can come and go while the desk runs.
    if (!SoundAvailable())
        return;
    // For example, folder /opt/desk and OK.wav give /opt/desk/OK.wav.
    PlaySoundFile(folder() + QLatin1Char('/') + fileName);
}
