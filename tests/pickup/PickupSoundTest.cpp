#include "pickup/StationFixture.h"
#include "pickup/VerdictColors.h"
#include "pickup/sound/Sound.h"
#include "sound/SoundTestSupport.h"
#include "station/frmMain.h"

#include <QFile>
#include <QFileInfo>

// The verdicts through real ALSA: an output configured to write to a file
// receives exactly the samples of the verdict's sound.
class PickupSound : public StationFixture {
protected:
    void TearDown() override {
        setSoundPlaybackObserver({});
        setSoundFolder({});
        StationFixture::TearDown();
    }
};

TEST_F(PickupSound, AcceptedAndRefusedPickupsPlayTheirFiles) {
    const QString raw = dir->file(QStringLiteral("out.raw"));
    AlsaConfigScope alsa(dir->file(QStringLiteral("asound-file.conf")), fileOutputConfig(raw));
    setSoundFolder(QFileInfo(builtSound("OK.wav")).absolutePath());

    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    const std::vector<int16_t> ok = decodeSoundFile(builtSound("OK.wav"));
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(readRawFrames(raw), ok);

    scan(codes.unknown);
    ASSERT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(readRawFrames(raw), decodeSoundFile(builtSound("error.wav")));
}

TEST_F(PickupSound, WithoutADeviceNothingIsPlayed) {
    if (machineHasSoundCards())
        GTEST_SKIP() << "this machine has sound cards, which no configuration can hide";
    QStringList played;
    setSoundPlaybackObserver([&played](const QString& path) { played.append(QFileInfo(path).fileName()); });
    setSoundFolder(QFileInfo(builtSound("OK.wav")).absolutePath());

    // With an output the verdict's sound reaches it.
    const QString raw = dir->file(QStringLiteral("out.raw"));
    {
        AlsaConfigScope alsa(dir->file(QStringLiteral("asound-file.conf")), fileOutputConfig(raw));
        scan(codes.valid);
        ASSERT_EQ(played, QStringList{QStringLiteral("OK.wav")});
        ASSERT_TRUE(QFileInfo::exists(raw));
    }

    // The default output discards everything: no device. Opening it and
    // playing would still succeed, so only the device test keeps it silent.
    QFile::remove(raw);
    played.clear();
    sounds.clear();
    AlsaConfigScope alsa(dir->file(QStringLiteral("asound-none.conf")),
                         QByteArrayLiteral("pcm.!default { type null }\n"));
    scan(codes.moreValid.value(0));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    scan(codes.unknown);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("OK.wav"), QStringLiteral("error.wav")})); // requested
    EXPECT_EQ(played, QStringList());                                                        // but silent
    EXPECT_FALSE(QFileInfo::exists(raw));
    setSoundPlaybackObserver({});
}
