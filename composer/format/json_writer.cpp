/*
 * Builds JSON text by appending straight to one string, with no tree in between. write() collects
 * the audio views and estimates the final size, then walks samples, tracks, patterns and song in a
 * fixed order. A Writer tracks the commas, while the appendJson functions produce the strings,
 * fractional numbers and parsed values. Both forms of writeProjectJson run the same walk and
 * differ only in whether an audio source is given.
 */
#include "composer/format/json_writer.h"

#include <cmath>
#include <vector>

#include "composer/format/base64.h"
#include "base/big_buffer.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "composer/util/number.h"

namespace tembrel {

// Bytes that need no escape are copied in runs: for a, newline, b the loop appends "a" at i = 1,
// moves run to 2 and writes the escape, and the append after the loop adds "b".
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The unsigned cast matters here: bytes from 0x80 up pass as ordinary, so multi-byte UTF-8
        // characters stay whole. As signed values they would fall below 0x20 and be escaped.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void appendJsonNumber(std::string& out, double value) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += formatNumber(value);
}

// Recurses once per nesting level, so the depth of the value sets the stack used.
void appendJsonValue(std::string& out, const JsonValue& v) {
    switch (v.type()) {
    case JsonType::Null: out += "null"; break;
    case JsonType::False: out += "false"; break;
    case JsonType::True: out += "true"; break;
    case JsonType::Number: appendJsonNumber(out, v.number()); break;
    case JsonType::String: appendJsonString(out, v.string()); break;
    case JsonType::Array: {
        out.push_back('[');
        bool first = true;
        for (const JsonValue e : v) {
            if (!first) out.push_back(',');
            first = false;
            appendJsonValue(out, e);
        }
        out.push_back(']');
        break;
    }
    case JsonType::Object: {
        out.push_back('{');
        // An explicit iterator, because the member's name is reached through it and not through
        // the value.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out.push_back(',');
            appendJsonString(out, it.key());
            out.push_back(':');
            appendJsonValue(out, *it);
        }
        out.push_back('}');
        break;
    }
    }
}

namespace {

// One flag serves any depth of nesting: once a container is closed, its parent holds at least that
// entry, so the flag is false again without a stack. Callers must pair begin() with end() and pass
// the matching brackets, as nothing checks them.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin(char c) {
        out_.push_back(c);
        first_ = true;
    }
    void end(char c) {
        out_.push_back(c);
        first_ = false;
    }
    void key(std::string_view k) {
        if (!first_) out_.push_back(',');
        first_ = false;
        appendJsonString(out_, k);
        out_.push_back(':');
    }
    // Before an array entry.
    void next() {
        if (!first_) out_.push_back(',');
        first_ = false;
    }
    void member(std::string_view k, std::string_view v) { key(k); appendJsonString(out_, v); }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // built-in conversion and string_view is not, and "true" would be written.
    void member(std::string_view k, const char* v) { member(k, std::string_view(v)); }
    void member(std::string_view k, double v) { key(k); appendJsonNumber(out_, v); }
    // The int and long long forms keep whole numbers out of the double path; without this one, an
    // int argument would be ambiguous between the others.
    void member(std::string_view k, int v) { key(k); out_ += std::to_string(v); }
    void member(std::string_view k, long long v) { key(k); out_ += std::to_string(v); }
    void member(std::string_view k, bool v) { key(k); out_ += v ? "true" : "false"; }
    // Containers end with end(), after which the next member needs a comma.
    void memberBegin(std::string_view k, char c) { key(k); begin(c); }

    std::string& out() { return out_; }

private:
    // The caller's string, which write() also appends to directly between Writer calls.
    std::string& out_;
    bool first_ = true;
};

std::string write(const Project& p, const SampleAudio* audio) {
    // Filled in the order of p.samples, so data[i] belongs to samples[i]; stays empty without
    // audio.
    std::vector<std::span<const std::uint8_t>> data;
    std::size_t size = 4096;
    if (audio) {
        for (const auto& s : p.samples) {
            auto bytes = (*audio)(s);
            // Thrown before any output is built, so a missing sample costs no encoding.
            if (!bytes) throw UserError(tr("Sampel hilang: {name}", {{"name", s.name}}));
            data.push_back(*bytes);
            // Base64 writes 4 characters for each 3 bytes begun, so 4 bytes count as (4 + 2) / 3 *
            // 4 = 8. The 16 covers the member's name, quotes and comma.
            size += (bytes->size() + 2) / 3 * 4 + 16;
        }
    }
    for (const auto& pat : p.patterns) size += pat.noteCount() * 72 + pat.notes.size() * 24;
    std::string out;
    out.reserve(size);
    // Placed after reserve(), which allocates the buffer, and before the first write touches it.
    adviseHugePages(out.data(), out.capacity());
    Writer w(out);
    w.begin('{');
    w.member("app", p.app);
    w.member("version", p.version);
    w.memberBegin("samples", '[');
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        const auto& s = p.samples[i];
        w.next();
        w.begin('{');
        w.member("id", s.id);
        w.member("name", s.name);
        w.member("fileName", s.fileName);
        w.member("mime", s.mime);
        w.member("bytes", s.bytes);
        w.member("duration", s.duration);
        w.member("pitch", s.pitch);
        w.member("drum", s.drum);
        if (audio) {
            w.key("data");
            // Base64 text has nothing to escape, so it bypasses appendJsonString. key() has
            // already written the comma and colon and updated the flag.
            out.push_back('"');
            appendBase64(out, data[i]);
            out.push_back('"');
        }
        w.end('}');
    }
    w.end(']');
    w.member("name", p.name);
    w.member("bpm", p.bpm);
    w.member("swing", p.swing);
    w.member("master", p.master);
    w.memberBegin("tracks", '[');
    for (const auto& t : p.tracks) {
        w.next();
        w.begin('{');
        w.member("id", t.id);
        w.member("type", t.type);
        w.member("name", t.name);
        w.member("volume", t.volume);
        w.member("pan", t.pan);
        w.member("reverb", t.reverb);
        w.member("mute", t.mute);
        w.member("solo", t.solo);
        w.end('}');
    }
    w.end(']');
    w.memberBegin("patterns", '[');
    for (const auto& pat : p.patterns) {
        w.next();
        w.begin('{');
        w.member("id", pat.id);
        w.member("name", pat.name);
        w.member("length", pat.length);
        w.memberBegin("notes", '{');
        for (const auto& list : pat.notes) {
            // The track's id is the member name, and a track without notes still gets an empty
            // array.
            w.memberBegin(list.trackId, '[');
            for (const auto& n : list.notes) {
                w.next();
                w.begin('{');
                w.member("id", n.id);
                w.member("step", n.step);
                w.member("pitch", n.pitch);
                w.member("length", n.length);
                w.member("velocity", n.velocity);
                w.end('}');
            }
            w.end(']');
        }
        w.end('}');
        w.end('}');
    }
    w.end(']');
    w.memberBegin("song", '[');
    for (const auto& id : p.song) {
        // Song entries are bare strings, so next() supplies the comma and no member is opened.
        w.next();
        appendJsonString(out, id);
    }
    w.end(']');
    w.end('}');
    return out;
}

}  // namespace

std::string writeProjectJson(const Project& project) { return write(project, nullptr); }

std::string writeProjectJson(const Project& project, const SampleAudio& audio) { return write(project, &audio); }

}  // namespace tembrel
