#include "audio/decode/decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "audio/decode/plain_wav.h"
#include "audio/ffmpeg_handles.h"

namespace tembrel::audio {
namespace {

const ffmpeg::Functions& av() { return ffmpeg::functions(); }

constexpr int IO_BUFFER_SIZE = 32 * 1024;

// The bytes FFmpeg reads through our AVIOContext; we only ever copy out of them.
struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

int readPacket(void* opaque, std::uint8_t* buf, int bufSize) {
    auto* src = static_cast<MemorySource*>(opaque);
    const std::size_t left = src->size - src->pos;
    if (left == 0 || bufSize <= 0) return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(left, std::size_t(bufSize));
    std::memcpy(buf, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto* src = static_cast<MemorySource*>(opaque);
    const std::int64_t size = std::int64_t(src->size);
    const std::int64_t target = ffmpeg::seekTarget(std::int64_t(src->pos), size, offset, whence);
    if (whence & AVSEEK_SIZE) return target;
    if (target < 0 || target > size) return AVERROR(EINVAL);
    src->pos = std::size_t(target);
    return target;
}

struct FormatDeleter {
    void operator()(AVFormatContext* f) const { av().avformat_close_input(&f); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { av().swr_free(&s); }
};

// FFmpeg sizes some buffers from a header's length fields before it reads
// what they describe: a WAV's LIST INFO entry may ask for (and zero) 2 GB in
// a 100-byte file. Nothing a real file needs comes near this: packets, frames
// and resampler tables are a few MB at most.
constexpr std::size_t MAX_FFMPEG_ALLOCATION = 64u * 1024 * 1024;

// Loads FFmpeg if it has not been, and sets it up once.
void setUpFfmpeg() {
    try {
        ffmpeg::functions();
    } catch (const ffmpeg::Unavailable& e) {
        throw DecoderUnavailable(e.what());
    }
    static std::once_flag once;
    std::call_once(once, [] {
        // Hostile or damaged files make FFmpeg's decoders chatty; we report failures ourselves.
        av().av_log_set_level(AV_LOG_QUIET);
        // Process-wide: the encoder beside us allocates only frames and packets of a few KB.
        av().av_max_alloc(MAX_FFMPEG_ALLOCATION);
    });
}

// Input rates outside these are a damaged header: a tiny rate would make
// resampling ask for millions of frames per input frame, a huge one hours of
// work for a few seconds of output.
constexpr int MIN_INPUT_RATE = 1000;
constexpr int MAX_INPUT_RATE = 768000;

void checkInputRate(int rate) {
    if (rate < MIN_INPUT_RATE || rate > MAX_INPUT_RATE)
        throw DecodeError("corrupt audio data: sample rate " + std::to_string(rate));
}

// Resamples decoded frames to planar float at the target rate and appends them to the output,
// enforcing the frame cap as it goes.
class Collector {
public:
    Collector(DecodedAudio& out, int channels, int targetRate, std::size_t frameCap)
        : out_(out), channels_(channels), targetRate_(targetRate), frameCap_(frameCap) {
        out_.channels.assign(std::size_t(channels), {});
        pointers_.resize(std::size_t(channels));
        scratch_.resize(std::size_t(channels));
    }

    void add(const AVFrame* frame) {
        if (frame->ch_layout.nb_channels != channels_)
            throw DecodeError("the channel count changes within the stream");
        if (!swr_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av().av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
            drain();
            configure(frame);
        }
        convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    void drain() {
        if (swr_) convert(nullptr, 0);
    }

    ~Collector() { av().av_channel_layout_uninit(&inLayout_); }

private:
    void configure(const AVFrame* frame) {
        av().av_channel_layout_uninit(&inLayout_);
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av().av_channel_layout_default(&inLayout_, channels_);
        else if (av().av_channel_layout_copy(&inLayout_, &frame->ch_layout) < 0)
            throw DecodeError("out of memory");
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        if (inRate_ <= 0) throw DecodeError("the stream has no sample rate");
        checkInputRate(inRate_);
        // Same layout in and out: the channels are kept as they are, never remixed.
        SwrContext* swr = nullptr;
        if (av().swr_alloc_set_opts2(&swr, &inLayout_, AV_SAMPLE_FMT_FLTP, targetRate_, &inLayout_,
                                AVSampleFormat(inFormat_), inRate_, 0, nullptr) < 0 ||
            !swr) {
            av().swr_free(&swr);
            throw DecodeError("cannot convert this audio");
        }
        swr_.reset(swr);
        if (av().swr_init(swr_.get()) < 0) throw DecodeError("cannot convert this audio");
    }

    void convert(const std::uint8_t** in, int inSamples) {
        for (;;) {
            const int capacity = av().swr_get_out_samples(swr_.get(), inSamples);
            if (capacity < 0) throw DecodeError("cannot convert this audio");
            if (capacity == 0 && in == nullptr) return;
            // Never more room than the frames still allowed (and one to
            // notice the cap): what does not fit waits inside the resampler.
            const std::size_t allowed = frameCap_ - std::min(frameCap_, out_.frames()) + 1;
            const int room = int(std::min<std::size_t>(std::size_t(std::max(capacity, 64)), allowed));
            for (int c = 0; c < channels_; ++c) {
                scratch_[std::size_t(c)].resize(std::size_t(room));
                pointers_[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(scratch_[std::size_t(c)].data());
            }
            const int got = av().swr_convert(swr_.get(), pointers_.data(), room, in, inSamples);
            if (got < 0) throw DecodeError("cannot convert this audio");
            append(std::size_t(got));
            if (in != nullptr || got == 0) return;  // feeding: one call; draining: until empty
        }
    }

    void append(std::size_t n) {
        if (n == 0) return;
        if (out_.frames() + n > frameCap_) throw DecodeLimitError(DecodeLimitError::Limit::SIZE, "");
        for (int c = 0; c < channels_; ++c) {
            auto& dst = out_.channels[std::size_t(c)];
            auto& src = scratch_[std::size_t(c)];
            // A damaged float stream can decode to NaN or infinity, which would poison every
            // filter and reverb tail it reaches: such samples become silence.
            for (std::size_t i = 0; i < n; ++i)
                if (!std::isfinite(src[i])) src[i] = 0.0f;
            dst.insert(dst.end(), src.begin(), src.begin() + std::ptrdiff_t(n));
        }
    }

    DecodedAudio& out_;
    int channels_;
    int targetRate_;
    std::size_t frameCap_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    int inFormat_ = -1;
    std::vector<std::uint8_t*> pointers_;
    std::vector<std::vector<float>> scratch_;
};

// The stream's own length in seconds when the container states it, else a negative value.
// A length estimated from the bit rate is no statement and is never used to cut audio.
double declaredSeconds(const AVFormatContext* fmt, const AVStream* st) {
    if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
    if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
        return double(st->duration) * av_q2d(st->time_base);
    if (fmt->duration > 0) return double(fmt->duration) / AV_TIME_BASE;
    return -1;
}

}  // namespace

DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, float targetRate) {
    return decodeAudio(bytes, targetRate, DecodeLimits{});
}

DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, float targetRate,
                         const DecodeLimits& limits) {
    if (!(targetRate >= 1000 && targetRate <= 768000))
        throw std::invalid_argument("decodeAudio: unsupported target rate");
    if (auto wav = decodePlainWav(bytes, int(std::lround(targetRate)), limits)) return std::move(*wav);
    return decodeWithFfmpeg(bytes, targetRate, limits);
}

DecodedAudio decodeWithFfmpeg(std::span<const std::uint8_t> bytes, float targetRate,
                              const DecodeLimits& limits) {
    if (!(targetRate >= 1000 && targetRate <= 768000))
        throw std::invalid_argument("decodeAudio: unsupported target rate");
    if (bytes.empty()) throw DecodeError("no data");
    setUpFfmpeg();

    MemorySource source{bytes.data(), bytes.size()};
    auto* ioBuffer = static_cast<std::uint8_t*>(av().av_malloc(IO_BUFFER_SIZE));
    if (!ioBuffer) throw DecodeError("out of memory");
    std::unique_ptr<AVIOContext, ffmpeg::IoDeleter> io(
        av().avio_alloc_context(ioBuffer, IO_BUFFER_SIZE, 0, &source, readPacket, nullptr, seekSource));
    if (!io) {
        av().av_free(ioBuffer);
        throw DecodeError("out of memory");
    }

    AVFormatContext* rawFmt = av().avformat_alloc_context();
    if (!rawFmt) throw DecodeError("out of memory");
    rawFmt->pb = io.get();
    rawFmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int err = av().avformat_open_input(&rawFmt, nullptr, nullptr, nullptr); err < 0)
        throw DecodeError("unrecognised audio format: " + ffmpeg::errorText(err));  // rawFmt freed
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt(rawFmt);
    if (int err = av().avformat_find_stream_info(fmt.get(), nullptr); err < 0)
        throw DecodeError("unreadable audio: " + ffmpeg::errorText(err));

    const AVCodec* codec = nullptr;
    const int streamIndex = av().av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec) throw DecodeError("no decodable audio stream");
    AVStream* stream = fmt->streams[streamIndex];
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;

    std::unique_ptr<AVCodecContext, ffmpeg::CodecDeleter> dec(av().avcodec_alloc_context3(codec));
    if (!dec) throw DecodeError("out of memory");
    if (av().avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0)
        throw DecodeError("bad codec parameters");
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 1;
    if (int err = av().avcodec_open2(dec.get(), codec, nullptr); err < 0)
        throw DecodeError("cannot open the decoder: " + ffmpeg::errorText(err));

    if (dec->sample_rate > 0) checkInputRate(dec->sample_rate);
    const int channels = dec->ch_layout.nb_channels;
    if (channels <= 0) throw DecodeError("the stream has no channels");
    if (channels > limits.maxChannels)
        throw DecodeLimitError(DecodeLimitError::Limit::CHANNELS, "too many channels");

    const int rate = int(std::lround(targetRate));
    const double secondsCap = std::max(0.0, limits.maxSeconds) * rate;
    const double bytesCap = double(limits.maxBytes) / (4.0 * channels);
    // Codec padding is trimmed only at the end, so let it through here.
    const double slack = rate;
    const std::size_t frameCap = std::size_t(std::min(secondsCap, bytesCap) + slack);

    DecodedAudio out;
    out.sampleRate = float(rate);
    Collector collector(out, channels, rate, frameCap);

    std::unique_ptr<AVPacket, ffmpeg::PacketDeleter> packet(av().av_packet_alloc());
    std::unique_ptr<AVFrame, ffmpeg::FrameDeleter> frame(av().av_frame_alloc());
    if (!packet || !frame) throw DecodeError("out of memory");

    bool anyFrame = false;
    int badPackets = 0;
    auto receive = [&] {
        for (;;) {
            const int err = av().avcodec_receive_frame(dec.get(), frame.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) {
                ++badPackets;
                return;
            }
            if (frame->nb_samples > 0) {
                collector.add(frame.get());
                anyFrame = true;
            }
            av().av_frame_unref(frame.get());
        }
    };

    try {
        // Every read consumes input; the bound only stops a demuxer that stops advancing.
        const std::size_t maxReads = bytes.size() * 2 + 100000;
        std::size_t reads = 0;
        for (;;) {
            if (++reads > maxReads) throw DecodeError("the demuxer does not advance");
            const int err = av().av_read_frame(fmt.get(), packet.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) {
                if (err == AVERROR(ENOMEM)) throw DecodeError("out of memory");
                break;  // damaged tail: keep what decoded so far
            }
            if (packet->stream_index == streamIndex) {
                if (av().avcodec_send_packet(dec.get(), packet.get()) < 0) ++badPackets;
                receive();
            }
            av().av_packet_unref(packet.get());
        }
        av().avcodec_send_packet(dec.get(), nullptr);
        receive();
        collector.drain();
    } catch (const DecodeLimitError&) {
        throw DecodeLimitError(out.frames() > std::size_t(bytesCap) && bytesCap <= secondsCap
                                   ? DecodeLimitError::Limit::SIZE
                                   : DecodeLimitError::Limit::DURATION,
                               "decoded audio exceeds the limit");
    }

    if (!anyFrame && badPackets > 0) throw DecodeError("corrupt audio data");

    const double declared = declaredSeconds(fmt.get(), stream);
    if (declared > 0) {
        const auto expected = std::size_t(std::llround(declared * rate));
        if (expected > 0 && out.frames() > expected)
            for (auto& ch : out.channels) ch.resize(expected);
    }
    if (double(out.frames()) > secondsCap)
        throw DecodeLimitError(DecodeLimitError::Limit::DURATION, "decoded audio is too long");
    if (double(out.frames()) > bytesCap)
        throw DecodeLimitError(DecodeLimitError::Limit::SIZE, "decoded audio is too large");
    for (auto& ch : out.channels) ch.shrink_to_fit();
    return out;
}

}  // namespace tembrel::audio
