#include "pickup/StationFixture.h"
#include "pickup/VerdictColors.h"
#include "pickup/sound/Sound.h"
#include "sound/SoundTestSupport.h"
#include "station/frmMain.h"

#include <QFileInfo>

// The verdicts through real ALSA: an output configured to write to a file
// receives exactly the samples of the verdict's sound.
class PickupSound : public StationFixture {
protected:
    void TearDown() override {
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
    const QString raw = dir->file(QStringLiteral("out.raw"));
    AlsaConfigScope alsa(dir->file(QStringLiteral("asound-none.conf")), QByteArray());
    setSoundFolder(QFileInfo(builtSound("OK.wav")).absolutePath());
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")}); // requested, but silent
    EXPECT_FALSE(QFileInfo::exists(raw));
}
