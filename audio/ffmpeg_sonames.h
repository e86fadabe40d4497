#pragma once
// Which FFmpeg libraries we open, in load order (each after those it needs),
// by the sonames of the headers we build against: the -dev packages'
// headers go with their runtime packages' libraries (libavformat-dev's with
// libavformat59's libavformat.so.59). The one place they are named.

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace tembrel::audio::ffmpeg {

enum LibraryIndex { avutil, swresample, avcodec, avformat, LIBRARY_COUNT };

struct LibraryName {
    const char* soname;
    unsigned built;               // the headers' version, AV_VERSION_INT
    const char* versionFunction;  // answers the loaded library's version
};

inline constexpr LibraryName LIBRARIES[LIBRARY_COUNT] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), LIBAVUTIL_VERSION_INT, "avutil_version"},
    {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), LIBSWRESAMPLE_VERSION_INT, "swresample_version"},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), LIBAVCODEC_VERSION_INT, "avcodec_version"},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), LIBAVFORMAT_VERSION_INT, "avformat_version"},
};

}  // namespace tembrel::audio::ffmpeg
