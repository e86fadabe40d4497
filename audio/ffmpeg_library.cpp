#include "audio/ffmpeg_library.h"

#include <dlfcn.h>

#include <string>

#include "audio/ffmpeg_sonames.h"

namespace tembrel::audio::ffmpeg {
namespace {

std::string versionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version));
}

void* symbol(void* handle, const LibraryName& library, const char* name) {
    void* address = dlsym(handle, name);
    if (!address) throw Unavailable(std::string(library.soname) + " has no " + name);
    return address;
}

// RTLD_NOW: a function missing from a library fails here, with its name,
// rather than ending the process at its first call.
void* open(const LibraryName& library) {
    void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw Unavailable(why ? why : std::string(library.soname) + " cannot be loaded");
    }
    // Within one soname the functions and structures only grow: a library at
    // least as new as our headers has what we use.
    const unsigned loaded = reinterpret_cast<unsigned (*)()>(symbol(handle, library, library.versionFunction))();
    if (AV_VERSION_MAJOR(loaded) != AV_VERSION_MAJOR(library.built) ||
        AV_VERSION_MINOR(loaded) < AV_VERSION_MINOR(library.built))
        throw Unavailable(std::string(library.soname) + " is version " + versionText(loaded) + "; " +
                          versionText(library.built) + " or a later " +
                          std::to_string(AV_VERSION_MAJOR(library.built)) + ".x is needed");
    return handle;
}

Functions load() {
    void* handles[LIBRARY_COUNT];
    for (int i = 0; i < LIBRARY_COUNT; ++i) handles[i] = open(LIBRARIES[i]);
    Functions f;
#define TEMBREL_FFMPEG_RESOLVE(library, name) \
    f.name = reinterpret_cast<decltype(f.name)>(symbol(handles[library], LIBRARIES[library], #name));
    TEMBREL_FFMPEG_FUNCTIONS(TEMBREL_FFMPEG_RESOLVE)
#undef TEMBREL_FFMPEG_RESOLVE
    return f;
}

}  // namespace

const Functions& functions() {
    // An initialisation that throws is tried again by the next caller.
    static const Functions loaded = load();
    return loaded;
}

}  // namespace tembrel::audio::ffmpeg
