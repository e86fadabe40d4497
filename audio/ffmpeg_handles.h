#pragma once
// What the decoder and the encoder share of FFmpeg: owners for its objects,
// its error texts and the arithmetic of a seek on memory. Internal to audio/.

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/ffmpeg_library.h"

namespace tembrel::audio::ffmpeg {

// Each owner exists only once the libraries have loaded.

// An AVIOContext and the buffer it was given (FFmpeg may have replaced it).
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        functions().av_freep(&io->buffer);
        functions().avio_context_free(&io);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { functions().avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { functions().av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { functions().av_packet_free(&p); }
};

// FFmpeg's words for an AVERROR code.
inline std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    functions().av_strerror(err, buf, sizeof buf);
    return buf;
}

// Where an AVIOContext seek callback is asked to go in bytes of `size`, now
// at `pos`: the size itself for AVSEEK_SIZE, a negative AVERROR for a
// `whence` it does not know; the caller checks the bounds.
inline std::int64_t seekTarget(std::int64_t pos, std::int64_t size, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return size;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: return offset;
        case SEEK_CUR: return pos + offset;
        case SEEK_END: return size + offset;
        default: return AVERROR(EINVAL);
    }
}

}  // namespace tembrel::audio::ffmpeg
