/*
 * Each library's functions are listed once, as X-macro lists. The same list expands into the
 * pointer fields of AlsaLibrary and SndfileLibrary here, and into the dlsym lookups in
 * SoundLibraries.cpp, so a name added to a list is both declared and looked up. The library
 * headers are included only for their declarations. decltype takes the pointer types from them
 * without evaluating anything, so there is no direct call into either library.
 */
#pragma once

#include <alsa/asoundlib.h>
#include <sndfile.h>

// The audio layer's library (ALSA) and the sound files' (libsndfile, with the
// codecs it brings) are opened at the first sound instead of with the
// program: a dozen libraries the station's first frame does not need, which
// would slow its start and stay resident. Each is opened once; nullptr when
// it cannot be, and then no sound is heard.

#define PICKUP_ALSA_FUNCTIONS(X)                                                                               \
    X(snd_lib_error_set_handler)                                                                               \
    X(snd_card_next)                                                                                           \
    X(snd_ctl_open)                                                                                            \
    X(snd_ctl_close)                                                                                           \
    X(snd_ctl_pcm_next_device)                                                                                 \
    X(snd_ctl_pcm_info)                                                                                        \
    X(snd_pcm_info_malloc)                                                                                     \
    X(snd_pcm_info_free)                                                                                       \
    X(snd_pcm_info_set_device)                                                                                 \
    X(snd_pcm_info_set_subdevice)                                                                              \
    X(snd_pcm_info_set_stream)                                                                                 \
    X(snd_config_update_ref)                                                                                   \
    X(snd_config_unref)                                                                                        \
    X(snd_config_search_definition)                                                                            \
    X(snd_config_search)                                                                                       \
    X(snd_config_get_string)                                                                                   \
    X(snd_config_delete)                                                                                       \
    X(snd_pcm_open)                                                                                            \
    X(snd_pcm_close)                                                                                           \
    X(snd_pcm_nonblock)                                                                                        \
    X(snd_pcm_set_params)                                                                                      \
    X(snd_pcm_writei)                                                                                          \
    X(snd_pcm_recover)                                                                                         \
    X(snd_pcm_drain)                                                                                           \
    X(snd_strerror)

#define PICKUP_SNDFILE_FUNCTIONS(X)                                                                            \
    X(sf_open)                                                                                                 \
    X(sf_readf_short)                                                                                          \
    X(sf_close)

// Each field has exactly the type of a pointer to the declared function and is nullptr until
// filled, so a signature in the library headers carries through with no edit here.
#define PICKUP_SOUND_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

// In a table returned by Alsa(), every field is non-null: open() discards the whole table when any
// single lookup fails.
struct AlsaLibrary {
    PICKUP_ALSA_FUNCTIONS(PICKUP_SOUND_FUNCTION_POINTER)
};

// As with AlsaLibrary, a table returned by Sndfile() has all three pointers set, or no table is
// returned at all.
struct SndfileLibrary {
    PICKUP_SNDFILE_FUNCTIONS(PICKUP_SOUND_FUNCTION_POINTER)
};

#undef PICKUP_SOUND_FUNCTION_POINTER

// Both may be called from any thread. The first call does the loading; later calls return the same
// pointer, or nullptr, without trying again.
const AlsaLibrary* Alsa();
const SndfileLibrary* Sndfile();
