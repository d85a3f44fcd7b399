/*
 * Two kinds of SoundStream sit behind the factories. FileStream decodes through libsndfile and
 * owns the open file handle, closing it when destroyed. MemoryStream serves frames from a vector
 * it owns and remembers the next frame to hand out. openFile checks the library and the file's
 * header before building a FileStream; fromSamples wraps the samples as given.
 */
#include "sound/SoundStream.h"

#include <QFile>

#include "sound/SoundLibraries.h"

#include <algorithm>
#include <cstring>

namespace {
class FileStream : public SoundStream {
public:
    FileStream(const SndfileLibrary& sndfile, SNDFILE* file, const SF_INFO& info)
        : SoundStream(info.channels, info.samplerate), m_sndfile(sndfile), m_file(file) {}
    // The handle is closed exactly once, here; copying is deleted so that no two streams share it.
    ~FileStream() override { m_sndfile.sf_close(m_file); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::int64_t readFrames(int16_t* out, std::int64_t frames) override {
        const sf_count_t got = m_sndfile.sf_readf_short(m_file, out, frames);
        // A count below 1 from libsndfile becomes 0, which is the end-of-stream answer callers
        // expect.
        return got > 0 ? got : 0;
    }

private:
    const SndfileLibrary& m_sndfile;
    SNDFILE* m_file;
};

class MemoryStream : public SoundStream {
public:
    MemoryStream(int channels, int sampleRate, std::vector<int16_t> samples)
        : SoundStream(channels, sampleRate), m_samples(std::move(samples)) {}

    std::int64_t readFrames(int16_t* out, std::int64_t frames) override {
        // Only whole frames count: with 2 channels and 5 samples, total is 2 and the odd sample is
        // never read.
        const auto total = static_cast<std::int64_t>(m_samples.size()) / channels();
        // Clamped to what remains: with 100 frames, m_nextFrame at 96 and 10 requested, n is 4.
        // Past the end, n is 0 and memcpy copies nothing.
        const std::int64_t n = std::clamp<std::int64_t>(total - m_nextFrame, 0, frames);
        std::memcpy(out, m_samples.data() + m_nextFrame * channels(),
                    static_cast<std::size_t>(n * channels()) * sizeof(int16_t));
        m_nextFrame += n;
        return n;
    }

private:
    std::vector<int16_t> m_samples;
    std::int64_t m_nextFrame = 0;
};
} // namespace

std::unique_ptr<SoundStream> SoundStream::openFile(const QString& path) {
    const SndfileLibrary* sndfile = Sndfile();
    if (path.isEmpty() || !sndfile)
        return nullptr;
    SF_INFO info{};
    // encodeName turns the path into the local 8-bit file-name encoding that a C file API takes.
    SNDFILE* file = sndfile->sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return nullptr;
    // A stream needs at least one channel and a positive rate. The file is closed here because no
    // FileStream owns it yet.
    if (info.channels < 1 || info.samplerate < 1) {
        sndfile->sf_close(file);
        return nullptr;
    }
    return std::make_unique<FileStream>(*sndfile, file, info);
}

std::unique_ptr<SoundStream> SoundStream::fromSamples(int channels, int sampleRate,
                                                      std::vector<int16_t> samples) {
    return std::make_unique<MemoryStream>(channels, sampleRate, std::move(samples));
}
