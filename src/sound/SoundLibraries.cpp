/*
 * Loads ALSA and libsndfile at run time with dlopen and fills a table of function pointers from
 * the name lists in the header. Alsa() and Sndfile() build their table on the first call and
 * return the same pointer afterwards, or nullptr when the library or any listed function is
 * missing.
 */
#include "sound/SoundLibraries.h"

#include <QLoggingCategory>

#include <dlfcn.h>

#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcSoundLibraries, "pickup.sound.libraries")

// Opens the library and finds every function the table names; the library
// stays open for the process's life.
template <class Table, class Fill> std::unique_ptr<const Table> open(const char* file, Fill fill) {
    // RTLD_NOW resolves every symbol at load time, so a broken library fails here and not at the
    // first call; RTLD_LOCAL keeps its symbols out of later lookups.
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qCInfo(lcSoundLibraries) << "no sound:" << file << "cannot be opened:" << ::dlerror();
        return nullptr;
    }
    auto table = std::make_unique<Table>();
    // fill returns the name of the first function not found, or nullptr when every one was found.
    const char* missing = fill(*table, handle);
    if (missing) {
        qCInfo(lcSoundLibraries) << "no sound:" << file << "has no" << missing;
        ::dlclose(handle);
        return nullptr;
    }
    return table;
}

// Expands inside fill once per listed name. It stores dlsym's result cast to the field's own
// pointer type, and returns the name as a string literal at the first one missing.
#define PICKUP_SOUND_FIND(name)                                                                                \
    t.name = reinterpret_cast<decltype(t.name)>(::dlsym(handle, #name));                                       \
    if (!t.name)                                                                                               \
        return #name;
} // namespace

const AlsaLibrary* Alsa() {
    // Thread-safe and once: the first sound may come from any thread.
    static const std::unique_ptr<const AlsaLibrary> library =
        open<AlsaLibrary>("libasound.so.2", [](AlsaLibrary& t, void* handle) -> const char* {
            PICKUP_ALSA_FUNCTIONS(PICKUP_SOUND_FIND)
            return nullptr;
        });
    // The result is kept in a function-local static, so a failed open is not retried: every later
    // call returns the same nullptr.
    return library.get();
}

const SndfileLibrary* Sndfile() {
    static const std::unique_ptr<const SndfileLibrary> library =
        open<SndfileLibrary>("libsndfile.so.1", [](SndfileLibrary& t, void* handle) -> const char* {
            PICKUP_SNDFILE_FUNCTIONS(PICKUP_SOUND_FIND)
            return nullptr;
        });
    return library.get();
}
