#pragma once
// FFmpeg, loaded on first use instead of at process start. Its four
// libraries bring some 130 shared objects with them, which cost every start
// tens of milliseconds, while most starts and renders decode or encode
// nothing compressed. The headers of the -dev packages are what we build
// against; the libraries are opened by the sonames those headers name, and
// each one's version is checked when it loads. Internal to audio/.

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tembrel::audio::ffmpeg {

// Every FFmpeg function the decoder and the encoder call, by library.
#define TEMBREL_FFMPEG_FUNCTIONS(X)                                                                   \
    X(avutil, av_channel_layout_compare)                                                              \
    X(avutil, av_channel_layout_copy)                                                                 \
    X(avutil, av_channel_layout_default)                                                              \
    X(avutil, av_channel_layout_uninit)                                                               \
    X(avutil, av_frame_alloc)                                                                         \
    X(avutil, av_frame_free)                                                                          \
    X(avutil, av_frame_get_buffer)                                                                    \
    X(avutil, av_frame_make_writable)                                                                 \
    X(avutil, av_frame_unref)                                                                         \
    X(avutil, av_free)                                                                                \
    X(avutil, av_freep)                                                                               \
    X(avutil, av_get_bytes_per_sample)                                                                \
    X(avutil, av_log_set_level)                                                                       \
    X(avutil, av_malloc)                                                                              \
    X(avutil, av_max_alloc)                                                                           \
    X(avutil, av_strerror)                                                                            \
    X(swresample, swr_alloc_set_opts2)                                                                \
    X(swresample, swr_convert)                                                                        \
    X(swresample, swr_free)                                                                           \
    X(swresample, swr_get_out_samples)                                                                \
    X(swresample, swr_init)                                                                           \
    X(avcodec, av_packet_alloc)                                                                       \
    X(avcodec, av_packet_free)                                                                        \
    X(avcodec, av_packet_rescale_ts)                                                                  \
    X(avcodec, av_packet_unref)                                                                       \
    X(avcodec, avcodec_alloc_context3)                                                                \
    X(avcodec, avcodec_find_encoder_by_name)                                                          \
    X(avcodec, avcodec_free_context)                                                                  \
    X(avcodec, avcodec_open2)                                                                         \
    X(avcodec, avcodec_parameters_from_context)                                                       \
    X(avcodec, avcodec_parameters_to_context)                                                         \
    X(avcodec, avcodec_receive_frame)                                                                 \
    X(avcodec, avcodec_receive_packet)                                                                \
    X(avcodec, avcodec_send_frame)                                                                    \
    X(avcodec, avcodec_send_packet)                                                                   \
    X(avformat, av_find_best_stream)                                                                  \
    X(avformat, av_read_frame)                                                                        \
    X(avformat, av_write_frame)                                                                       \
    X(avformat, av_write_trailer)                                                                     \
    X(avformat, avformat_alloc_context)                                                               \
    X(avformat, avformat_alloc_output_context2)                                                       \
    X(avformat, avformat_close_input)                                                                 \
    X(avformat, avformat_find_stream_info)                                                            \
    X(avformat, avformat_free_context)                                                                \
    X(avformat, avformat_new_stream)                                                                  \
    X(avformat, avformat_open_input)                                                                  \
    X(avformat, avformat_write_header)                                                                \
    X(avformat, avio_alloc_context)                                                                   \
    X(avformat, avio_context_free)                                                                    \
    X(avformat, avio_flush)

// The functions, typed by FFmpeg's own declarations.
struct Functions {
#define TEMBREL_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    TEMBREL_FFMPEG_FUNCTIONS(TEMBREL_FFMPEG_POINTER)
#undef TEMBREL_FFMPEG_POINTER
};

// FFmpeg's libraries cannot be used here: one is missing, of an older
// version than we were built with, or lacks a function. The text names
// which and why.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads the libraries at the first call (from any thread; later calls cost
// a load of a pointer) and answers their functions. Throws Unavailable, and
// tries again at the next call. The libraries stay loaded for the life of
// the process.
const Functions& functions();

}  // namespace tembrel::audio::ffmpeg
