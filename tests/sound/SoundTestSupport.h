#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Sets an environment variable for the scope's life and puts back what was there.
class EnvScope {
public:
    EnvScope(const char* name, const QByteArray& value);
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

// Writes text as the whole ALSA configuration and points ALSA_CONFIG_PATH at it.
// ALSA reloads its configuration when that path changes, so each scope should
// use a file of its own.
class AlsaConfigScope {
public:
    AlsaConfigScope(const QString& file, const QByteArray& text);

private:
    EnvScope m_env;
};

// An ALSA configuration whose default output writes the raw frames of each
// sound to rawFile, replacing the previous sound's.
QByteArray fileOutputConfig(const QString& rawFile);

std::vector<int16_t> readRawFrames(const QString& rawFile);
// Every sample of a sound file, interleaved, as 16-bit values; empty when unreadable.
std::vector<int16_t> decodeSoundFile(const QString& path);
// Whether this machine has sound cards, which no configuration can hide.
bool machineHasSoundCards();
// The generated verdict sounds beside the program.
QString builtSound(const char* name);
