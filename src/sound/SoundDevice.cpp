/*
 * Wraps an ALSA library that Alsa() may not provide. PlaybackDeviceCount counts the cards'
 * playback devices plus one for a default output that resolves. SoundOutput opens the default PCM,
 * sets a 16-bit interleaved format and writes frames until drained. It must be opened, then
 * configured, before write() accepts frames, and the destructor closes what was opened.
 */
#include "sound/SoundDevice.h"

#include <QLoggingCategory>

#include "sound/SoundLibraries.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace {
Q_LOGGING_CATEGORY(lcSoundDevice, "pickup.sound.device")

// ALSA prints its diagnostics straight to stderr; on a machine without sound
// every verdict would leave a screenful there. They go to our debug log.
void alsaDiagnostic(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    // vsnprintf stops at 511 characters plus the terminator, so a longer diagnostic is cut rather
    // than overrun.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    qCDebug(lcSoundDevice) << file << line << function << err << text;
}

void routeAlsaDiagnostics(const AlsaLibrary& alsa) {
    static std::once_flag once;
    // The handler is installed once per process, by whichever of counting or opening comes first.
    std::call_once(once, [&alsa] { alsa.snd_lib_error_set_handler(&alsaDiagnostic); });
}

int cardPlaybackDevices(const AlsaLibrary& alsa) {
    int count = 0;
    int card = -1;
    // snd_card_next walks from -1 to each card index and sets -1 after the last one; a card whose
    // hw:N control will not open is skipped.
    while (alsa.snd_card_next(&card) == 0 && card >= 0) {
        char name[32];
        std::snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (alsa.snd_ctl_open(&ctl, name, 0) < 0)
            continue;
        snd_pcm_info_t* info = nullptr;
        alsa.snd_pcm_info_malloc(&info);
        int device = -1;
        while (alsa.snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            alsa.snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            alsa.snd_pcm_info_set_subdevice(info, 0);
            alsa.snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
            // A device counts once when its subdevice 0 offers a playback stream; capture-only
            // devices fail this query.
            if (alsa.snd_ctl_pcm_info(ctl, info) >= 0)
                ++count;
        }
        alsa.snd_pcm_info_free(info);
        alsa.snd_ctl_close(ctl);
    }
    return count;
}

// Whether the configuration defines a default PCM that resolves now. The
// stock configuration points it at card 0, so without cards it does not
// resolve; a user configuration may point it at a sound server, a file, etc.,
// directly or through a chain of names.
bool defaultOutputConfigured(const AlsaLibrary& alsa) {
    snd_config_t* top = nullptr;
    if (alsa.snd_config_update_ref(&top) < 0 || !top)
        return false;
    bool configured = false;
    std::string name = "default";
    // Name redirections are followed at most eight times, so a loop of names ends. For example,
    // default defined as the string "pulse" leads on to pulse, whose type decides; more than eight
    // hops leave the result false.
    for (int hop = 0; hop < 8; ++hop) {
        snd_config_t* def = nullptr;
        if (alsa.snd_config_search_definition(top, "pcm", name.c_str(), &def) < 0)
            break;
        const char* text = nullptr;
        snd_config_t* typeNode = nullptr;
        bool redirected = false;
        if (alsa.snd_config_get_string(def, &text) >= 0) {
            name = text;
            redirected = true;
        } else if (alsa.snd_config_search(def, "type", &typeNode) >= 0 &&
                   alsa.snd_config_get_string(typeNode, &text) >= 0) {
            // Any type but null counts. A definition that is neither a name nor has a type string
            // leaves the result false.
            configured = std::string_view(text) != "null";
        }
        alsa.snd_config_delete(def);
        if (!redirected)
            break;
    }
    alsa.snd_config_unref(top);
    return configured;
}
} // namespace

int PlaybackDeviceCount() {
    const AlsaLibrary* alsa = Alsa();
    if (!alsa)
        return 0;
    routeAlsaDiagnostics(*alsa);
    // Example: two cards with one playback device each plus a resolving default give 3; no cards
    // and the stock default give 0.
    return cardPlaybackDevices(*alsa) + (defaultOutputConfigured(*alsa) ? 1 : 0);
}

struct SoundOutput::Impl {
    const AlsaLibrary* alsa = Alsa();
    snd_pcm_t* pcm = nullptr;
    int channels = 0;
};

SoundOutput::SoundOutput() : d(std::make_unique<Impl>()) {}

SoundOutput::~SoundOutput() {
    if (d->pcm)
        d->alsa->snd_pcm_close(d->pcm);
}

SoundOutput::OpenResult SoundOutput::open() {
    if (!d->alsa)
        return OpenResult::Unavailable;
    routeAlsaDiagnostics(*d->alsa);
    // Opened non-blocking so that a device held by another program answers busy at once instead of
    // making the desk wait.
    const int err = d->alsa->snd_pcm_open(&d->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == -EBUSY || err == -EAGAIN)
        return OpenResult::Busy;
    if (err < 0) {
        d->pcm = nullptr;
        qCDebug(lcSoundDevice) << "no playback device:" << d->alsa->snd_strerror(err);
        return OpenResult::Unavailable;
    }
    // Opened without waiting; the sound itself is played synchronously.
    d->alsa->snd_pcm_nonblock(d->pcm, 0);
    return OpenResult::Opened;
}

bool SoundOutput::configure(int channels, int sampleRate) {
    if (!d->pcm || channels < 1 || sampleRate < 1)
        return false;
    // Signed 16-bit native-endian interleaved samples, with resampling allowed and 0.1 s of
    // latency; a refused format makes the caller try its next source.
    const int err = d->alsa->snd_pcm_set_params(d->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                                static_cast<unsigned>(channels), static_cast<unsigned>(sampleRate),
                                                1 /* allow resampling */, 100000 /* us */);
    if (err < 0) {
        qCDebug(lcSoundDevice) << "format refused:" << channels << sampleRate << d->alsa->snd_strerror(err);
        return false;
    }
    d->channels = channels;
    return true;
}

bool SoundOutput::write(const int16_t* frames, std::int64_t count) {
    if (!d->pcm || d->channels < 1)
        return false;
    while (count > 0) {
        const snd_pcm_sframes_t n =
            d->alsa->snd_pcm_writei(d->pcm, frames, static_cast<snd_pcm_uframes_t>(count));
        if (n < 0) {
            // An underrun or a suspend is recoverable; anything else ends the sound.
            if (d->alsa->snd_pcm_recover(d->pcm, static_cast<int>(n), 1) < 0) {
                qCDebug(lcSoundDevice) << "write failed:" << d->alsa->snd_strerror(static_cast<int>(n));
                return false;
            }
            continue;
        }
        // Interleaved: n frames span n × channels samples. For example, 1000 stereo frames written
        // out of 4096 move the pointer 2000 samples and leave 3096 frames.
        frames += n * d->channels;
        count -= n;
    }
    return true;
}

void SoundOutput::drain() {
    if (d->pcm)
        d->alsa->snd_pcm_drain(d->pcm);
}
