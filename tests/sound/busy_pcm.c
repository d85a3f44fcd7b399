/* An ALSA output that is always busy, as a device held by another program is.
 * Each open appends "nonblock" or "block" to the file named by its "log"
 * setting, so a test can see how the player asked for the device. */
#include <alsa/asoundlib.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

int _snd_pcm_busy_open(snd_pcm_t** pcmp, const char* name, snd_config_t* root, snd_config_t* conf,
                       snd_pcm_stream_t stream, int mode) {
    (void)pcmp;
    (void)name;
    (void)root;
    (void)stream;
    const char* log = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = NULL;
        if (snd_config_get_id(n, &id) >= 0 && strcmp(id, "log") == 0)
            snd_config_get_string(n, &log);
    }
    if (log) {
        FILE* f = fopen(log, "a");
        if (f) {
            fputs((mode & SND_PCM_NONBLOCK) ? "nonblock\n" : "block\n", f);
            fclose(f);
        }
    }
    return -EBUSY;
}
SND_DLSYM_BUILD_VERSION(_snd_pcm_busy_open, SND_PCM_DLSYM_VERSION);
