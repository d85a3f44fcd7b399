// What a verdict costs besides the sound itself: the device test made before
// every sound, and a whole play of OK.wav into an output that writes to a file
// (so the time is the player's and ALSA's own, not the sound's length).
#include "sound/Sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
struct FileOutput {
    FileOutput() {
        const QString conf = dir.filePath(QStringLiteral("asound.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the ALSA configuration");
        f.write("pcm.!default { type file slave.pcm { type null } file \"" +
                QFile::encodeName(dir.filePath(QStringLiteral("out.raw"))) + "\" format \"raw\" }\n");
        f.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
    }
    ~FileOutput() { qunsetenv("ALSA_CONFIG_PATH"); }
    QTemporaryDir dir;
};

void BM_SoundAvailable(benchmark::State& state) {
    FileOutput output;
    for (auto _ : state)
        benchmark::DoNotOptimize(SoundAvailable());
}
BENCHMARK(BM_SoundAvailable)->Unit(benchmark::kMicrosecond);

void BM_PlayOkWavToFile(benchmark::State& state) {
    FileOutput output;
    const QString ok = QStringLiteral(PICKUP_BINARY_DIR "/bin/OK.wav");
    for (auto _ : state)
        PlaySoundFile(ok);
}
BENCHMARK(BM_PlayOkWavToFile)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
