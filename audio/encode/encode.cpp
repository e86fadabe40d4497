/*
 * Turns float samples into a complete FLAC, Ogg Vorbis or MP3 file in memory, using FFmpeg's
 * encoders and muxers. Samples gather in one reusable frame; a full frame goes to the encoder,
 * whose packets are drained at once into the muxer, which writes through a custom I/O context into
 * a seekable byte vector. The order is construct, append zero or more times, then finish once:
 * finishing flushes the encoder, writes the trailer and moves the bytes out. One flag refuses
 * further use after finishing or after an error part way through encoding.
 */
#include "audio/encode/encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio/ffmpeg_handles.h"

namespace tembrel::audio {
namespace {

const ffmpeg::Functions& av() { return ffmpeg::functions(); }

constexpr int IO_BUFFER_SIZE = 64 * 1024;

// The file as the muxer writes it. FLAC and MP3 seek back to fill in their
// headers once the length is known, so this is a file, not a stream.
struct MemorySink {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

// Writes at pos, which need not be the end. With 1000 bytes held, 100 bytes at pos 1000 grow the
// vector to 1100, while 34 bytes at pos 4 overwrite 4 to 37 and leave the size alone.
int writePacket(void* opaque, WriteBuffer buf, int size) {
    auto* sink = static_cast<MemorySink*>(opaque);
    if (size <= 0) return 0;
    const std::size_t n = std::size_t(size);
    // Growing by resize also zero-fills any gap left by a seek past the end.
    if (sink->pos + n > sink->bytes.size()) sink->bytes.resize(sink->pos + n);
    std::memcpy(sink->bytes.data() + sink->pos, buf, n);
    sink->pos += n;
    return size;
}

std::int64_t seekSink(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<MemorySink*>(opaque);
    const std::int64_t size = std::int64_t(sink->bytes.size());
    const std::int64_t target = ffmpeg::seekTarget(std::int64_t(sink->pos), size, offset, whence);
    // A size query only reports; it must return before pos is touched, or the next write would
    // land in the wrong place.
    if (whence & AVSEEK_SIZE) return target;
    // Past the end is allowed: the next write fills the gap.
    if (target < 0) return AVERROR(EINVAL);
    sink->pos = std::size_t(target);
    return target;
}

struct OutputDeleter {
    void operator()(AVFormatContext* f) const { av().avformat_free_context(f); }
};
// Loads FFmpeg if it has not been, and quiets it once.
void setUpFfmpeg() {
    // Loading comes first so that a missing library surfaces as EncodeError, the same type as the
    // other encoding failures, and not as the loader's own exception.
    try {
        ffmpeg::functions();
    } catch (const ffmpeg::Unavailable& e) {
        throw EncodeError(std::string("audio encoding is unavailable: ") + e.what());
    }
    static std::once_flag once;
    // We report failures ourselves; the encoders' notes would only clutter a terminal.
    std::call_once(once, [] { av().av_log_set_level(AV_LOG_QUIET); });
}

// FFmpeg reports errors as negative numbers. Zero and positive results both pass, which matters
// for avformat_write_header: it can return 1 on success.
void check(int err, const char* what) {
    if (err < 0) throw EncodeError(std::string(what) + ": " + ffmpeg::errorText(err));
}

// The sample format also decides the memory layout that append() fills: S16 interleaves the
// channels in one plane, FLTP keeps a separate float plane for each channel.
struct Choice {
    const char* encoder;  // by name: the FFmpeg build may carry several
    const char* muxer;
    AVSampleFormat sampleFormat;
};

Choice choiceFor(EncodeFormat format) {
    switch (format) {
        case EncodeFormat::Flac: return {"flac", "flac", AV_SAMPLE_FMT_S16};
        case EncodeFormat::OggVorbis: return {"libvorbis", "ogg", AV_SAMPLE_FMT_FLTP};
        case EncodeFormat::Mp3: return {"libmp3lame", "mp3", AV_SAMPLE_FMT_FLTP};
    }
    throw std::invalid_argument("encodeAudio: unknown format");
}

bool offers(const AVCodec* codec, AVSampleFormat format) {
    // A null list means the codec does not state its formats, so the choice is accepted here and
    // avcodec_open2 has the last word. Otherwise the list ends with AV_SAMPLE_FMT_NONE.
    if (!codec->sample_fmts) return true;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// Applies the gain, then clamps: 0.8 at gain 2 gives 1.6, held to 1.0. NaN and infinities become
// silence first, since clamp would let a NaN through and converting that to an integer is
// undefined. The limits keep pcm16 in range, from -32768 to 32767.
double held(float sample, double gain) {
    if (!std::isfinite(sample)) return 0.0;
    return std::clamp(double(sample) * gain, -1.0, 1.0);
}

// The WAV export's rule: below zero times 32768, else times 32767, truncated.
std::int16_t pcm16(double y) { return std::int16_t(y < 0 ? y * 32768 : y * 32767); }

}  // namespace

std::string_view formatName(EncodeFormat format) {
    switch (format) {
        case EncodeFormat::Flac: return "flac";
        case EncodeFormat::OggVorbis: return "ogg";
        case EncodeFormat::Mp3: return "mp3";
    }
    // Reached only by a value outside the enum; choiceFor() throws for the same value.
    return "";
}

struct AudioEncoder::Impl {
    EncodeFormat format;
    double gain;
    int channelCount;
    int sampleRate;
    // The I/O context keeps a raw pointer to this member. It is declared before io so that it is
    // destroyed after it, and Impl must stay at one address while io exists.
    MemorySink sink;
    std::unique_ptr<AVFormatContext, OutputDeleter> out;
    std::unique_ptr<AVIOContext, ffmpeg::IoDeleter> io;
    std::unique_ptr<AVCodecContext, ffmpeg::CodecDeleter> enc;
    AVStream* stream = nullptr;
    std::unique_ptr<AVPacket, ffmpeg::PacketDeleter> packet;
    std::unique_ptr<AVFrame, ffmpeg::FrameDeleter> frame;
    // Samples per channel in a full frame. Between calls to append(), filled stays below this.
    std::size_t chunk = 0;
    bool padLast = false;     // the encoder wants whole frames, the last one too
    std::size_t filled = 0;   // samples waiting in `frame`
    std::int64_t sent = 0;    // samples handed to the encoder
    // Set on entry to the encoding part of append() and cleared only when it completes; finish()
    // sets it for good.
    bool failed = false;

    Impl(EncodeFormat f, int channels, int rate, double g, std::size_t expectedFrames);
    void drain();
    void sendFrame(std::size_t samples);
};

// Arguments are checked before FFmpeg is loaded. expectedFrames only sizes the reservation: 48000
// stereo frames reserve 100096 bytes for FLAC and 16096 for the other formats.
AudioEncoder::Impl::Impl(EncodeFormat f, int channels, int rate, double g, std::size_t expectedFrames)
    : format(f), gain(g), channelCount(channels), sampleRate(rate) {
    if (channels < 1 || channels > 2) throw std::invalid_argument("encodeAudio: one or two channels");
    if (rate < 8000 || rate > 192000) throw std::invalid_argument("encodeAudio: unsupported rate");
    setUpFfmpeg();
    const Choice choice = choiceFor(format);

    const AVCodec* codec = av().avcodec_find_encoder_by_name(choice.encoder);
    if (!codec) throw EncodeError(std::string("this FFmpeg has no ") + choice.encoder + " encoder");
    if (!offers(codec, choice.sampleFormat)) throw EncodeError(std::string(choice.encoder) + ": unsupported samples");

    AVFormatContext* rawOut = nullptr;
    check(av().avformat_alloc_output_context2(&rawOut, nullptr, choice.muxer, nullptr), "no muxer");
    out.reset(rawOut);

    // Sized for the usual results up front; the vector grows past it if need be.
    sink.bytes.reserve(format == EncodeFormat::Flac ? expectedFrames * std::size_t(channelCount) + 4096
                                                     : expectedFrames / 4 + 4096);
    auto* ioBuffer = static_cast<std::uint8_t*>(av().av_malloc(IO_BUFFER_SIZE));
    if (!ioBuffer) throw EncodeError("out of memory");
    io.reset(av().avio_alloc_context(ioBuffer, IO_BUFFER_SIZE, 1, &sink, nullptr, writePacket, seekSink));
    if (!io) {
        // A failed avio_alloc_context does not take the buffer over, so it has to be freed by hand
        // here.
        av().av_free(ioBuffer);
        throw EncodeError("out of memory");
    }
    out->pb = io.get();
    // Bit-exact: no random stream serial numbers or version strings, so the
    // same render makes the same file every time.
    out->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    stream = av().avformat_new_stream(out.get(), nullptr);
    if (!stream) throw EncodeError("out of memory");
    enc.reset(av().avcodec_alloc_context3(codec));
    if (!enc) throw EncodeError("out of memory");
    enc->sample_rate = sampleRate;
    enc->sample_fmt = choice.sampleFormat;
    enc->time_base = AVRational{1, sampleRate};
    av().av_channel_layout_default(&enc->ch_layout, channelCount);
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    switch (format) {
        case EncodeFormat::Flac: break;
        case EncodeFormat::OggVorbis:
            // libvorbis reads quality 5 as global_quality / FF_QP2LAMBDA.
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = 5 * FF_QP2LAMBDA;
            break;
        case EncodeFormat::Mp3:
            // LAME's V2, about 190 kbit/s. Constant 192 kbit/s measures some
            // 0.3 dB quieter than its input; the variable rate keeps the level.
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = 2 * FF_QP2LAMBDA;
            // LAME's -q 5: a fifth less time than its default for a file of
            // the same size, which keeps an MP3 export near a WAV's cost.
            enc->compression_level = 5;
            break;
    }
    // Some containers keep the codec's setup data in the file header and not in the packets. The
    // encoder must be told before it is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(av().avcodec_open2(enc.get(), codec, nullptr), "cannot open the encoder");
    // Copied after opening, because the encoder produces its setup data while opening and the
    // muxer needs it to write the header.
    check(av().avcodec_parameters_from_context(stream->codecpar, enc.get()), "bad codec parameters");
    // Only a request: avformat_write_header may replace it with a time base of the muxer's own,
    // hence the rescaling in drain().
    stream->time_base = enc->time_base;
    check(av().avformat_write_header(out.get(), nullptr), "cannot write the header");

    packet.reset(av().av_packet_alloc());
    frame.reset(av().av_frame_alloc());
    if (!packet || !frame) throw EncodeError("out of memory");

    const bool anySize = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    const bool shortLast = codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    // A fixed-size encoder dictates the chunk. One that takes variable sizes, or states none, gets
    // 4096 samples at a time.
    chunk = enc->frame_size > 0 && !anySize ? std::size_t(enc->frame_size) : 4096;
    padLast = !shortLast && !anySize;
    frame->format = enc->sample_fmt;
    frame->sample_rate = sampleRate;
    frame->nb_samples = int(chunk);
    check(av().av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "out of memory");
    check(av().av_frame_get_buffer(frame.get(), 0), "out of memory");
    check(av().av_frame_make_writable(frame.get()), "out of memory");
}

// Takes out the packets that are ready. EAGAIN means the encoder wants more input, the normal end
// after a frame; EOF comes after the flush in finish().
void AudioEncoder::Impl::drain() {
    for (;;) {
        const int err = av().avcodec_receive_packet(enc.get(), packet.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        check(err, "encoding failed");
        av().av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av().av_write_frame(out.get(), packet.get());
        // av_write_frame leaves the packet's reference with the caller, so it is released before
        // the result is checked, on success and failure alike.
        av().av_packet_unref(packet.get());
        check(written, "cannot write the audio");
    }
}

void AudioEncoder::Impl::sendFrame(std::size_t samples) {
    frame->nb_samples = int(samples);
    // The encoder's time base is one sample, so the running sample count is the timestamp: full
    // chunks of 4096 are stamped 0, 4096, 8192.
    frame->pts = sent;
    check(av().avcodec_send_frame(enc.get(), frame.get()), "encoding failed");
    // Draining after every frame keeps the encoder's output from filling up, which would make the
    // next send fail with EAGAIN.
    drain();
    sent += std::int64_t(samples);
    filled = 0;
    // The encoder may hold on to the buffer it was given.
    check(av().av_frame_make_writable(frame.get()), "out of memory");
}

AudioEncoder::AudioEncoder(EncodeFormat format, int channels, int sampleRate, double gain,
                           std::size_t expectedFrames)
    : impl_(std::make_unique<Impl>(format, channels, sampleRate, gain, expectedFrames)) {}

AudioEncoder::~AudioEncoder() = default;

void AudioEncoder::append(std::span<const std::span<const float>> channels) {
    Impl& m = *impl_;
    if (m.failed) throw std::logic_error("AudioEncoder: used after a failure or finish()");
    // As channelCount is at least 1, passing this check also makes front() below valid.
    if (int(channels.size()) != m.channelCount) throw std::invalid_argument("encodeAudio: channel count changed");
    for (const auto& c : channels)
        if (c.size() != channels.front().size()) throw std::invalid_argument("encodeAudio: channels differ in length");
    const std::size_t frames = channels.front().size();
    // Set only after the argument checks, so a rejected call leaves the encoder usable, while an
    // exception in the loop, with some samples already consumed, does not.
    m.failed = true;  // until this call completes
    for (std::size_t at = 0; at < frames;) {
        // Takes what fits in the frame or what is left, whichever is less. With a chunk of 4096,
        // two calls of 5000 samples go as 4096 sent and 904 kept, then 3192 to complete the second
        // frame and 1808 kept.
        const std::size_t n = std::min(m.chunk - m.filled, frames - at);
        if (m.enc->sample_fmt == AV_SAMPLE_FMT_S16) {
            // Interleaved samples: 100 stereo frames already waiting put the next one at index
            // 200.
            auto* dst = reinterpret_cast<std::int16_t*>(m.frame->data[0]) + m.filled * std::size_t(m.channelCount);
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < m.channelCount; ++c)
                    *dst++ = pcm16(held(channels[std::size_t(c)][at + i], m.gain));
        } else {
            for (int c = 0; c < m.channelCount; ++c) {
                // Planar samples: each channel has its own plane, so the offset is filled alone,
                // not multiplied by the channel count.
                auto* dst = reinterpret_cast<float*>(m.frame->extended_data[c]) + m.filled;
                const float* src = channels[std::size_t(c)].data() + at;
                for (std::size_t i = 0; i < n; ++i) dst[i] = float(held(src[i], m.gain));
            }
        }
        m.filled += n;
        at += n;
        if (m.filled == m.chunk) m.sendFrame(m.chunk);
    }
    m.failed = false;
}

std::vector<std::uint8_t> AudioEncoder::finish() {
    Impl& m = *impl_;
    if (m.failed) throw std::logic_error("AudioEncoder: used after a failure or finish()");
    m.failed = true;
    // Leftover samples go out first. Without any, as after no appended audio, no frame is sent and
    // only the flush follows.
    if (m.filled > 0) {
        std::size_t samples = m.filled;
        if (m.padLast) {
            // Encoders that want whole frames get the last one padded with silence.
            const int bytesPerSample = av().av_get_bytes_per_sample(m.enc->sample_fmt);
            if (m.enc->sample_fmt == AV_SAMPLE_FMT_S16) {
                std::memset(m.frame->data[0] + m.filled * std::size_t(m.channelCount * bytesPerSample), 0,
                            (m.chunk - m.filled) * std::size_t(m.channelCount * bytesPerSample));
            } else {
                // Each plane is padded separately. With 1000 of 1152 float samples filled, the
                // last 152, or 608 bytes, are zeroed in each channel.
                for (int c = 0; c < m.channelCount; ++c)
                    std::memset(m.frame->extended_data[c] + m.filled * std::size_t(bytesPerSample), 0,
                                (m.chunk - m.filled) * std::size_t(bytesPerSample));
            }
            samples = m.chunk;
        }
        m.sendFrame(samples);
    }
    // A null frame starts the flush: the encoder gives up the packets it was holding back, and
    // drain() then runs to EOF. The trailer must wait until these are written.
    check(av().avcodec_send_frame(m.enc.get(), nullptr), "encoding failed");
    m.drain();
    check(av().av_write_trailer(m.out.get()), "cannot finish the file");
    // The I/O context may still hold bytes in its own buffer; they reach the sink only with this
    // flush, so the error check and the move come after it.
    av().avio_flush(m.io.get());
    if (m.io->error < 0) throw EncodeError("cannot write the file: " + ffmpeg::errorText(m.io->error));
    return std::move(m.sink.bytes);
}

std::vector<std::uint8_t> encodeAudio(EncodeFormat format, std::span<const std::span<const float>> channels,
                                      int sampleRate, double gain) {
    // The empty case must be refused before front() is used in the checks below.
    if (channels.empty() || channels.size() > 2) throw std::invalid_argument("encodeAudio: one or two channels");
    for (const auto& c : channels)
        if (c.size() != channels.front().size()) throw std::invalid_argument("encodeAudio: channels differ in length");
    AudioEncoder encoder(format, int(channels.size()), sampleRate, gain, channels.front().size());
    encoder.append(channels);
    return encoder.finish();
}

}  // namespace tembrel::audio
