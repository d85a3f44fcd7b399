#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "sound/Sound.h"
#include "sound/SoundTestSupport.h"
#include "station/StationWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

// The verdicts through real ALSA: an output configured to write to a file
// receives exactly the samples of the verdict's sound.
class PickupSound : public StationFixture {};

TEST_F(PickupSound, AcceptedAndRefusedPickupsPlayTheirFiles) {
    const QString raw = dir->file(QStringLiteral("out.raw"));
    AlsaConfigScope alsa(dir->file(QStringLiteral("asound-file.conf")), fileOutputConfig(raw));
    soundOut.through.emplace(QFileInfo(builtSound("OK.wav")).absolutePath());

    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    const std::vector<int16_t> ok = decodeSoundFile(builtSound("OK.wav"));
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(readRawFrames(raw), ok);

    scan(codes.unknown);
    ASSERT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(readRawFrames(raw), decodeSoundFile(builtSound("error.wav")));
}

namespace {
// The names of the files opened in a folder since the watch began, as the
// kernel reports them: a sound that is played is a sound file that is opened.
class OpenedFiles {
public:
    explicit OpenedFiles(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) < 0)
            ADD_FAILURE() << "cannot watch " << folder.toStdString();
    }
    ~OpenedFiles() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QStringList take() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0)
                    names.append(QString::fromLocal8Bit(e->name));
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

private:
    int m_fd;
};
} // namespace

TEST_F(PickupSound, WithoutADeviceNothingIsPlayed) {
    if (machineHasSoundCards())
        GTEST_SKIP() << "this machine has sound cards, which no configuration can hide";
    const QString folder = dir->file(QStringLiteral("sounds"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"OK.wav", "error.wav"})
        ASSERT_TRUE(QFile::copy(builtSound(name), folder + QLatin1Char('/') + QLatin1String(name)));
    soundOut.through.emplace(folder);
    OpenedFiles opened(folder);

    // With an output the verdict's sound file is read and played.
    const QString raw = dir->file(QStringLiteral("out.raw"));
    {
        AlsaConfigScope alsa(dir->file(QStringLiteral("asound-file.conf")), fileOutputConfig(raw));
        scan(codes.valid);
        ASSERT_TRUE(opened.take().contains(QStringLiteral("OK.wav")));
        ASSERT_TRUE(QFileInfo::exists(raw));
    }

    // The default output discards everything: no device. Opening it and
    // playing would still succeed, so only the device test keeps it silent.
    QFile::remove(raw);
    sounds.clear();
    AlsaConfigScope alsa(dir->file(QStringLiteral("asound-none.conf")),
                         QByteArrayLiteral("pcm.!default { type null }\n"));
    scan(codes.moreValid.value(0));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    scan(codes.unknown);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("OK.wav"), QStringLiteral("error.wav")})); // requested
    EXPECT_EQ(opened.take(), QStringList());                                                 // never read
    EXPECT_FALSE(QFileInfo::exists(raw));
}
