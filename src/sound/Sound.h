#pragma once

#include <QString>

#include <functional>

// Audible feedback of the pickup verdicts. Nothing here reports a failure:
// a sound that cannot be played is simply not heard.

// True when at least one playback device is on offer; asked anew for every sound.
bool SoundAvailable();

// Plays the sound file synchronously: returns once it has been heard. Returns
// at once, without playing, when the device is busy or there is none. A file
// that is missing or cannot be played is replaced by the desktop's alert sound.
void PlaySoundFile(const QString& path);

// The verdict sounds as the window asks for them.
class VerdictSounds {
public:
    virtual ~VerdictSounds() = default;
    virtual void playOk() = 0;
    virtual void playError() = 0;
    // A handout decided from the desk's copy while no server answers: a
    // sound of its own, so that nobody takes it for a confirmed one.
    virtual void playProvisional() = 0;
};

// "OK.wav", "error.wav" and "provisional.wav" from a folder, played only when SoundAvailable().
class FolderSounds final : public VerdictSounds {
public:
    // folder: empty for the program's own folder.
    explicit FolderSounds(QString folder = {});
    void playOk() override;
    void playError() override;
    void playProvisional() override;
    QString folder() const;

private:
    void play(const QString& fileName) const;
    QString m_folder;
};
