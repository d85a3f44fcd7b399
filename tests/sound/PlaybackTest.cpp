/*
 * Plays sounds through an ALSA configuration written for each test and compares what reaches the
 * output with the decoded source. Most tests point the default output at a raw file with
 * fileOutputConfig and read it back with readRawFrames. The busy output module's log instead
 * records how each open asked for the device. The fixture gives every test a temporary folder and
 * a reporter scope whose calls must stay empty. The fallback tests steer XDG_DATA_HOME and
 * XDG_DATA_DIRS so that the desktop alert is either the one installed here or absent.
 */
#include "sound/Sound.h"
#include "sound/SoundTestSupport.h"
#include "common/TestEnv.h"
#include "sound/ToneSynth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace {
class Playback : public ::testing::Test {
protected:
    QString raw() const { return tmp.file(QStringLiteral("out.raw")); }
    QString config(const char* name) const { return tmp.file(QLatin1String(name)); }

    // A desktop sound theme of our own, so the expected alert sound does not
    // depend on what the machine has installed.
    QString installAlertSound() {
        // With XDG_DATA_DIRS pointed at tmp's share folder, the test expects this file to be the
        // alert sound that gets played.
        const QString dir = tmp.file(QStringLiteral("share/sounds/freedesktop/stereo"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/bell.oga");
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        if (!f)
            return {};
        std::vector<int16_t> frames;
        // 4800 stereo frames at 48000 Hz make a tenth of a second. The right channel is the left
        // channel halved and inverted, so the two channels differ and their order shows in the
        // compared frames.
        for (int i = 0; i < 4800; ++i) {
            const auto v = static_cast<int16_t>(12000 * std::sin(i * 0.11));
            frames.push_back(v);
            frames.push_back(static_cast<int16_t>(-v / 2));
        }
        sf_writef_short(f, frames.data(), 4800);
        sf_close(f);
        return path;
    }

    TempDir tmp;
    RecordingReporter::Scope reporter;
};

TEST_F(Playback, DeviceCountFollowsTheConfiguration) {
    const QByteArray busyType = "pcm_type.busy { lib \"" BUSY_PCM_MODULE "\" }\n";
    const struct {
        const char* name;
        QByteArray config;
        bool available;
    } cases[] = {
        {"nothing configured", "", false},
        {"only a discarding output", "pcm.null { type null }\n", false},
        {"default discards", "pcm.!default { type null }\n", false},
        {"default writes a file", fileOutputConfig(QStringLiteral("/dev/null")), true},
        {"default named through another output",
         "pcm.speaker { type file slave.pcm { type null } file \"/dev/null\" }\npcm.!default \"speaker\"\n",
         true},
        {"default held by another program", busyType + "pcm.!default { type busy }\n", true},
    };
    const bool cards = machineHasSoundCards();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With real cards present, SoundAvailable reports true whatever the configuration says, so
        // only the cases expected to be available are checked.
        if (cards && !c.available)
            continue; // real sound cards count whatever the configuration says
        // Each case gets its own file name (asound0.conf, asound1.conf and so on) so that ALSA
        // picks up each new configuration.
        AlsaConfigScope alsa(tmp.file(QStringLiteral("asound%1.conf").arg(n++)), c.config);
        EXPECT_EQ(SoundAvailable(), c.available);
    }
}

TEST_F(Playback, PlaysTheFileSampleForSampleAndReturnsWhenDone) {
    AlsaConfigScope alsa(config("file.conf"), fileOutputConfig(raw()));
    for (const char* name : {"OK.wav", "error.wav"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> expected = decodeSoundFile(builtSound(name));
        ASSERT_FALSE(expected.empty());
        PlaySoundFile(builtSound(name));
        // The raw file is read straight after the call with no wait, so playback must be complete
        // when PlaySoundFile returns.
        EXPECT_EQ(readRawFrames(raw()), expected);
    }
    EXPECT_TRUE(reporter.calls().isEmpty());
}

TEST_F(Playback, UnplayableFileGivesTheDesktopAlertSound) {
    const QString alert = installAlertSound();
    ASSERT_FALSE(alert.isEmpty());
    EnvScope home("XDG_DATA_HOME", QFile::encodeName(tmp.file(QStringLiteral("nowhere"))));
    EnvScope dirs("XDG_DATA_DIRS", QFile::encodeName(tmp.file(QStringLiteral("share"))));
    const std::vector<int16_t> expected = decodeSoundFile(alert);
    ASSERT_FALSE(expected.empty());

    QFile garbage(tmp.file(QStringLiteral("garbage.wav")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("RIFF not really a wave file");
    garbage.close();

    AlsaConfigScope alsa(config("file.conf"), fileOutputConfig(raw()));
    for (const QString& path :
         {tmp.file(QStringLiteral("missing.wav")), garbage.fileName(), tmp.path(), QString()}) {
        SCOPED_TRACE(path.toStdString());
        QFile::remove(raw());
        PlaySoundFile(path);
        EXPECT_EQ(readRawFrames(raw()), expected);
    }
    EXPECT_TRUE(reporter.calls().isEmpty());
}

TEST_F(Playback, WithoutAnAlertSoundOurOwnBeepPlays) {
    EnvScope home("XDG_DATA_HOME", QFile::encodeName(tmp.file(QStringLiteral("nowhere"))));
    // Both data locations point at a folder that does not exist. No alert sound can be found, so
    // the synthesized beep is the last fallback.
    EnvScope dirs("XDG_DATA_DIRS", QFile::encodeName(tmp.file(QStringLiteral("nowhere"))));
    AlsaConfigScope alsa(config("file.conf"), fileOutputConfig(raw()));
    PlaySoundFile(tmp.file(QStringLiteral("missing.wav")));
    const std::vector<int16_t> beep =
        SynthesizeTones(FallbackBeepTones(), kSoundSampleRate, kSoundFadeSeconds);
    ASSERT_FALSE(beep.empty());
    EXPECT_EQ(readRawFrames(raw()), beep);
}

TEST_F(Playback, BusyDeviceReturnsAtOnceWithoutWaitingOrFallingBack) {
    const QString log = tmp.file(QStringLiteral("opens.log"));
    AlsaConfigScope alsa(config("busy.conf"), "pcm_type.busy { lib \"" BUSY_PCM_MODULE "\" }\n"
                                              "pcm.!default { type busy log \"" +
                                                  QFile::encodeName(log) + "\" }\n");
    PlaySoundFile(builtSound("OK.wav"));
    PlaySoundFile(tmp.file(QStringLiteral("missing.wav")));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each call must open the device exactly once and in non-blocking mode. A third line would
    // mean a retry or a fallback sound opened the device again.
    EXPECT_EQ(f.readAll(), QByteArray("nonblock\nnonblock\n"));
}

TEST_F(Playback, VerdictSoundsComeFromTheSoundFolderOneAfterTheOther) {
    FolderSounds sounds(QFileInfo(builtSound("OK.wav")).absolutePath());

    {
        // No output yet: nothing is heard, nothing fails.
        AlsaConfigScope alsa(config("none.conf"), "");
        // Real cards keep SoundAvailable true, so this check applies only on machines without
        // them.
        if (!machineHasSoundCards()) {
            EXPECT_FALSE(SoundAvailable());
        }
        sounds.playOk();
    }
    EXPECT_FALSE(QFile::exists(raw()));
    // An output appears while the station runs: the next verdicts use it,
    // each heard in full by the time the call returns.
    AlsaConfigScope alsa(config("file.conf"), fileOutputConfig(raw()));
    sounds.playOk();
    EXPECT_EQ(readRawFrames(raw()), decodeSoundFile(builtSound("OK.wav")));
    sounds.playError();
    EXPECT_EQ(readRawFrames(raw()), decodeSoundFile(builtSound("error.wav")));
    EXPECT_TRUE(reporter.calls().isEmpty());
}
} // namespace
