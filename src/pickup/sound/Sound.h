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

// The verdict sounds: "OK.wav" and "error.wav" from the sound folder, played
// only when SoundAvailable().
void PlayOkSound();
void PlayErrorSound();

// Called with "OK.wav" or "error.wav" whenever a verdict sound is requested,
// before the device test. An empty function removes the observer.
void setSoundRequestObserver(std::function<void(const QString& fileName)> observer);

// Where the verdict sounds are taken from; empty (the default) means the
// program's own folder.
void setSoundFolder(const QString& folder);
QString soundFolder();
