/*
 * Helpers shared by the sound tests: environment changes that are undone at scope end, ALSA
 * configurations written to files, and readers that turn a raw output file or a sound file into
 * 16-bit samples for comparison.
 */
#include "sound/SoundTestSupport.h"

#include <QFile>

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <cstring>

EnvScope::EnvScope(const char* name, const QByteArray& value) : m_name(name) {
    // Only a variable that is set gets remembered. This lets the destructor tell an empty value
    // from no variable and unset the variable in the latter case.
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    qputenv(name, value);
}

EnvScope::~EnvScope() {
    if (m_previous)
        qputenv(m_name, *m_previous);
    else
        qunsetenv(m_name);
}

namespace {
QString writeConfig(const QString& file, const QByteArray& text) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(file));
    return file;
}
} // namespace

AlsaConfigScope::AlsaConfigScope(const QString& file, const QByteArray& text)
    : m_env("ALSA_CONFIG_PATH", QFile::encodeName(writeConfig(file, text))) {}

QByteArray fileOutputConfig(const QString& rawFile) {
    return "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + QFile::encodeName(rawFile) +
           "\"\n  format \"raw\"\n}\n";
}

std::vector<int16_t> readRawFrames(const QString& rawFile) {
    QFile f(rawFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    std::vector<int16_t> samples(static_cast<std::size_t>(data.size()) / sizeof(int16_t));
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(int16_t));
    return samples;
}

std::vector<int16_t> decodeSoundFile(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    // If fewer frames are read than the header promised, the vector shrinks to what was read.
    const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
    samples.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(file);
    return samples;
}

bool machineHasSoundCards() {
    int card = -1;
    // snd_card_next moves card from -1 to the first card's index, or leaves it at -1 when there is
    // no card.
    return snd_card_next(&card) == 0 && card >= 0;
}

QString builtSound(const char* name) {
    return QStringLiteral(PICKUP_BINARY_DIR "/bin/") + QLatin1String(name);
}
