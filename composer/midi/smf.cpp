#include "composer/midi/smf.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "composer/i18n/i18n.h"

namespace tembrel::midi {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t u32(Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
int u16(Bytes b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
bool tagIs(Bytes b, std::size_t at, const char* tag) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

[[noreturn]] void notMidi() { throw UserError(tr("Ini bukan file MIDI standar.")); }
[[noreturn]] void badHeader() { throw UserError(tr("Header file MIDI rusak.")); }

// The SMF inside a RIFF RMID file: its "data" chunk.
Bytes unwrapRiff(Bytes bytes) {
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::size_t size = std::uint32_t{bytes[at + 4]} | std::uint32_t{bytes[at + 5]} << 8 |
                                 std::uint32_t{bytes[at + 6]} << 16 | std::uint32_t{bytes[at + 7]} << 24;
        const std::size_t body = at + 8;
        if (tagIs(bytes, at, "data")) return bytes.subspan(body, std::min(size, bytes.size() - body));
        if (size > bytes.size() - body) break;
        at = body + size + (size & 1);  // RIFF chunks are padded to even sizes
    }
    notMidi();
}

// One track's notes that sound, by channel and key. The slots are made once
// for a whole file: a track marks its own with its index, so a file of
// 65,535 tracks does not clear 2,048 slots 65,535 times.
class Sounding {
public:
    struct Slot {
        int track = -1;   // the track whose note sounds here, or -1
        int listed = -1;  // the track that has the slot in active_
        int velocity = 0;
        long long on = 0;
    };
    Slot* find(int track, int channel, int key) {
        Slot& s = slots_[static_cast<std::size_t>(channel * 128 + key)];
        return s.track == track ? &s : nullptr;
    }
    void start(int track, int channel, int key, int velocity, long long on) {
        const auto index = static_cast<std::size_t>(channel * 128 + key);
        Slot& s = slots_[index];
        if (s.listed != track) active_.push_back(static_cast<std::uint16_t>(index));
        s = {track, track, velocity, on};
    }
    void stop(Slot& s) { s.track = -1; }
    // Ends every note the track left sounding.
    template <class End>
    void endAll(int track, End&& end) {
        for (std::uint16_t index : active_) {
            Slot& s = slots_[index];
            if (s.track == track) end(index / 128, index % 128, s);
            s.track = s.listed = -1;
        }
        active_.clear();
    }

private:
    std::array<Slot, 16 * 128> slots_{};
    std::vector<std::uint16_t> active_;  // at most one entry a slot
};

class TrackReader {
public:
    TrackReader(Bytes body, int index, SmfVisitor& visitor, Sounding& sounding)
        : b_(body), index_(index), visitor_(visitor), sounding_(sounding) {}

    // False when the track is damaged.
    bool read() {
        const bool whole = events();
        sounding_.endAll(index_, [&](int channel, int key, const Sounding::Slot& s) {
            visitor_.note({index_, channel, key, s.velocity, s.on, tick_});
        });
        visitor_.trackEnd(index_, tick_);
        return whole;
    }

private:
    // A variable-length quantity of at most four bytes, as the format allows.
    bool vlq(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= b_.size()) return false;
            const std::uint8_t c = b_[at_++];
            value = value << 7 | (c & 0x7fu);
            if (!(c & 0x80)) return true;
        }
        return false;
    }

    bool events() {
        int running = 0;
        while (at_ < b_.size()) {
            std::uint32_t delta = 0;
            if (!vlq(delta) || at_ >= b_.size()) return false;
            tick_ += delta;
            int status = b_[at_];
            if (status & 0x80) {
                ++at_;
            } else if (running) {
                status = running;
            } else {
                return false;  // a data byte with no status before it
            }
            if (status == 0xff) {
                running = 0;
                if (at_ >= b_.size()) return false;
                const int type = b_[at_++];
                std::uint32_t length = 0;
                if (!vlq(length) || length > b_.size() - at_) return false;
                if (type == META_END_OF_TRACK) return true;
                visitor_.meta(index_, tick_, type, b_.subspan(at_, length));
                at_ += length;
            } else if (status == 0xf0 || status == 0xf7) {
                running = 0;
                std::uint32_t length = 0;
                if (!vlq(length) || length > b_.size() - at_) return false;
                at_ += length;
            } else if (status > 0xf0) {
                return false;  // system common and real-time messages belong to cables, not files
            } else if (!channelMessage(status)) {
                return false;
            } else {
                running = status;
            }
        }
        return true;  // no end-of-track event: the chunk's end serves
    }

    bool channelMessage(int status) {
        const int kind = status & 0xf0, channel = status & 0x0f;
        const std::size_t count = kind == 0xc0 || kind == 0xd0 ? 1 : 2;
        if (b_.size() - at_ < count) return false;
        const int a = b_[at_], v = count == 2 ? b_[at_ + 1] : 0;
        if ((a | v) & 0x80) return false;
        at_ += count;
        if (kind == 0x90 && v > 0) {
            if (Sounding::Slot* s = sounding_.find(index_, channel, a)) {
                visitor_.note({index_, channel, a, s->velocity, s->on, tick_});
                sounding_.stop(*s);
            }
            sounding_.start(index_, channel, a, v, tick_);
        } else if (kind == 0x80 || kind == 0x90) {
            if (Sounding::Slot* s = sounding_.find(index_, channel, a)) {
                visitor_.note({index_, channel, a, s->velocity, s->on, tick_});
                sounding_.stop(*s);
            }
        } else if (kind == 0xc0) {
            visitor_.program(index_, tick_, channel, a);
        }
        return true;
    }

    Bytes b_;
    int index_;
    SmfVisitor& visitor_;
    Sounding& sounding_;
    std::size_t at_ = 0;
    long long tick_ = 0;
};

SmfHeader readHeader(Bytes b, std::size_t& next) {
    if (!tagIs(b, 0, "MThd")) notMidi();
    if (b.size() < 14) badHeader();
    const std::uint32_t length = u32(b, 4);
    if (length < 6) badHeader();
    SmfHeader h;
    h.format = u16(b, 8);
    h.declaredTracks = u16(b, 10);
    const int division = u16(b, 12);
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const int perFrame = division & 0xff;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0) badHeader();
        h.ticksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
    } else {
        if (division == 0) badHeader();
        h.ticksPerQuarter = division;
    }
    if (h.format == 2) throw UserError(tr("File MIDI format 2 (pola terpisah) belum didukung."));
    if (h.format > 2) badHeader();
    next = std::min<std::size_t>(b.size(), std::size_t{8} + length);
    return h;
}

}  // namespace

bool looksLikeSmf(Bytes start) { return tagIs(start, 0, "MThd") || (tagIs(start, 0, "RIFF") && tagIs(start, 8, "RMID")); }

SmfSummary readSmf(Bytes bytes, SmfVisitor& visitor) {
    if (tagIs(bytes, 0, "RIFF") && tagIs(bytes, 8, "RMID")) bytes = unwrapRiff(bytes);
    std::size_t at = 0;
    SmfSummary summary;
    summary.header = readHeader(bytes, at);
    if (at < std::size_t{8} + u32(bytes, 4)) summary.damaged = true;  // a header chunk cut short
    visitor.header(summary.header);
    Sounding sounding;
    while (bytes.size() - at >= 8) {
        const std::size_t size = u32(bytes, at + 4), body = at + 8;
        const std::size_t length = std::min(size, bytes.size() - body);
        if (length < size) summary.damaged = true;
        if (tagIs(bytes, at, "MTrk")) {
            // 65,535 is the most a header can count; a file holding more is
            // read that far.
            if (summary.tracks == 0xffff) {
                summary.damaged = true;
                break;
            }
            if (!TrackReader(bytes.subspan(body, length), summary.tracks, visitor, sounding).read())
                summary.damaged = true;
            ++summary.tracks;
        } else {
            // Chunks of other kinds are skipped, as the format asks; bytes
            // that are no chunk's tag end the file.
            bool tag = true;
            for (std::size_t i = 0; i < 4; ++i) tag = tag && bytes[at + i] >= 0x20 && bytes[at + i] < 0x7f;
            if (!tag) {
                summary.damaged = true;
                break;
            }
        }
        at = body + length;
    }
    if (summary.tracks != summary.header.declaredTracks) summary.damaged = true;
    return summary;
}

}  // namespace tembrel::midi
