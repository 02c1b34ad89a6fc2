// Map: writer (escape, write) | tokenizer (Tokenizer: structure, strings, numbers) |
// reader (Reader: header, entries, info objects) | read, read_string, import_file.
#include "core/models/ncdu_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <bit>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "core/models/scan_store.h"
#include "core/utils/paths.h"
#include "core/utils/saturating.h"
#include "core/utils/siphash.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"

namespace kestrova::models::ncdu_format {

namespace {

using node::FLAG_DIR;
using node::FLAG_LINKED;
using node::FLAG_REMOVED;
using node::NO_NODE;
using node::Node;
using node::NodeArena;
using size_basis::SizeBasis;

constexpr size_t kChunk = 64 * 1024;

// ---------------------------------------------------------------------------------------
// Writer

// JSON string escaping of bytes as they are: bytes >= 0x80 pass through untouched, so a
// name that is not UTF-8 keeps its bytes. DEL goes out escaped like the control characters:
// ncdu refuses every one of them raw, and the whole file with it.
void append_escaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

bool removed(const NodeArena& a, uint32_t id) { return (a.nodes[id].flags & FLAG_REMOVED) != 0; }

// A folder's own size: its total minus its live children's.
uint64_t own_size(const NodeArena& a, uint32_t id) {
    // Children marked removed are left out because their bytes no longer count in the folder's
    // total. A folder of 100 bytes with live children of 60 and 30 has 10 of its own; the reader
    // starts the folder at that 10 and adds the children again, which gives back 100.
    uint64_t children = 0;
    for (const uint32_t c : a.children(id)) {
        if (!removed(a, c)) children = utils::sat_add(children, a.nodes[c].size);
    }
    return utils::floor_sub(a.nodes[id].size, children);
}

void append_info(std::string& out, std::string_view name, std::string_view size_key, uint64_t size,
                 uint32_t mtime) {
    out.append("{\"name\":");
    append_escaped(out, name);
    out.append(",\"");
    out.append(size_key);
    out.append("\":");
    out.append(std::to_string(size));
    // ncdu's extended field; an unknown time is left out, as ncdu leaves out what it lacks.
    if (mtime != node::NO_TIME) {
        out.append(",\"mtime\":");
        out.append(std::to_string(mtime));
    }
    out.push_back('}');
}

}  // namespace

bool write(const NodeArena& arena, SizeBasis basis, const ExportInfo& info, const Sink& sink) {
    const std::string_view size_key = basis == SizeBasis::OnDisk ? "dsize" : "asize";
    std::string buf;
    buf.reserve(kChunk + 8192);
    buf.append("[1,2,{\"progname\":");
    append_escaped(buf, info.progname);
    buf.append(",\"progver\":");
    append_escaped(buf, info.progver);
    buf.append(",\"timestamp\":");
    buf.append(std::to_string(info.timestamp));
    buf.append("},\n");
    if (arena.empty()) {
        // No tree: an empty root keeps the file readable.
        buf.append("[{\"name\":\"/\"}]]\n");
        return sink(buf);
    }
    // One cursor per open folder: the next child to write.
    std::vector<uint32_t> cursors;
    const auto open_dir = [&](uint32_t id, std::string_view name) {
        buf.push_back('[');
        append_info(buf, name, size_key, own_size(arena, id), arena.nodes[id].mtime);
        cursors.push_back(uint32_t{arena.nodes[id].first_child});  // a copy: the field is packed
    };
    open_dir(arena.root, arena.root_path);
    while (!cursors.empty()) {
        if (buf.size() >= kChunk) {
            if (!sink(buf)) return false;
            buf.clear();
        }
        uint32_t c = cursors.back();
        while (c != NO_NODE && removed(arena, c)) c = arena.nodes[c].next_sibling;
        if (c == NO_NODE) {
            buf.push_back(']');
            cursors.pop_back();
            continue;
        }
        cursors.back() = arena.nodes[c].next_sibling;
        buf.append(",\n");
        if (arena.nodes[c].is_dir()) {
            open_dir(c, arena.disk_name_of(c));
        } else {
            append_info(buf, arena.disk_name_of(c), size_key, arena.nodes[c].size, arena.nodes[c].mtime);
        }
    }
    buf.append("]\n");
    return sink(buf);
}

std::string write_string(const NodeArena& arena, SizeBasis basis, const ExportInfo& info) {
    std::string out;
    write(arena, basis, info, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------
// Tokenizer: JSON tokens from a stream, with the structure (commas, colons, nesting)
// checked on the way, bounded memory (strings up to 1 MiB, a byte per open container).

struct ParseError {
    std::string what;
    uint64_t offset;
};

// Key is a field name together with its colon, so the token after a Key is the start of that
// field's value. End comes only once the outermost value is closed; running out of input earlier
// is an error.
enum class Tok { BeginArray, EndArray, BeginObject, EndObject, Key, String, Number, True, False, Null, End };

constexpr size_t kMaxString = 1 << 20;
// Ample for the 20 digits of 2^64 - 1. The limit holds for numbers in skipped fields too, since
// they are tokenized like the rest.
constexpr size_t kMaxNumber = 64;
// The folder nesting plus the top-level array and an info object, with room for nesting
// inside unknown fields.
constexpr size_t kMaxContainers = MAX_DEPTH + 16;

// A pull parser: each next() returns one token and checks it against the state of the innermost
// open container, kept on stack_ instead of the call stack. The text lives in one shared slot that
// the next string, key or number overwrites, so callers take what they need before calling next()
// again. Malformed input is reported by throwing ParseError.
class Tokenizer {
public:
    // start: how many bytes of the file came before in (for the offsets in errors).
    Tokenizer(std::istream& in, uint64_t start) : in_(in), consumed_(start) { buf_.resize(kChunk); }

    // The text of the last String, Key or Number.
    const std::string& text() const { return text_; }
    // The value of the last Number when it is a well-formed whole number that fits in 64 bits.
    std::optional<uint64_t> whole_number() const {
        return whole_ ? std::optional<uint64_t>(whole_value_) : std::nullopt;
    }
    // Where the last token started.
    uint64_t token_offset() const { return token_offset_; }
    // Points at the first byte of the current token; fail_here points at the next unread byte, for
    // faults found in the middle of a token.
    [[noreturn]] void fail(const std::string& what) const { throw ParseError{what, token_offset_}; }
    [[noreturn]] void fail_here(const std::string& what) const { throw ParseError{what, offset()}; }

    Tok next() {
        skip_ws();
        token_offset_ = offset();
        int c = peek();
        if (stack_.empty()) {
            if (top_done_) {
                if (c < 0) return Tok::End;
                fail("data after the end of the export");
            }
            return value(c);
        }
        Frame& f = stack_.back();
        const bool object = f.kind == '{';
        const char close = object ? '}' : ']';
        if (f.state == kAfterValue) {
            if (c == ',') {
                get();
                // Differs from kOpen so that a closing bracket is refused here: [1,] fails in
                // value(), and {"a":1,} fails for want of a field name.
                f.state = kAfterComma;
                skip_ws();
                token_offset_ = offset();
                c = peek();
            } else if (c == close) {
                get();
                stack_.pop_back();
                // The closed container is itself a finished value of its parent, whose state was
                // not advanced when the container was opened.
                after_value();
                return object ? Tok::EndObject : Tok::EndArray;
            } else {
                expected(c, object ? "',' or '}'" : "',' or ']'");
            }
        } else if (f.state == kOpen && c == close) {
            get();
            stack_.pop_back();
            after_value();
            return object ? Tok::EndObject : Tok::EndArray;
        }
        // An object that is not waiting for a value must start a key here; the key's colon is
        // consumed as well. In state kAfterKey, or in an array, a value is due.
        if (object && f.state != kAfterKey) {
            if (c != '"') expected(c, "a field name");
            get();
            read_string();
            skip_ws();
            if (peek() != ':') expected(peek(), "':'");
            get();
            stack_.back().state = kAfterKey;
            return Tok::Key;
        }
        return value(c);
    }

    // Skips the value whose first token was just read (any nesting, without recursion).
    void skip(Tok first) {
        if (first != Tok::BeginArray && first != Tok::BeginObject) return;
        // Counts the container just opened, so the loop ends when that one is popped and not at
        // the close of an inner one. The skipped content is still checked as JSON.
        const size_t depth = stack_.size();
        while (stack_.size() >= depth) next();
    }

private:
    // kOpen accepts a first element or the closing bracket, kAfterValue a comma or the closing
    // bracket, kAfterComma another element and nothing else, kAfterKey (objects only) the field's
    // value.
    enum : uint8_t { kOpen, kAfterValue, kAfterComma, kAfterKey };
    struct Frame {
        char kind;
        uint8_t state;
    };

    uint64_t offset() const { return consumed_ + pos_; }

    // The next byte as 0 to 255, or -1 at the end of input; without the unsigned cast a 0xff byte
    // could pass for the end. Refills the buffer when it is used up, so buf_[pos_] holds a byte
    // whenever the result is not negative.
    int peek() {
        if (pos_ == len_ && !fill()) return -1;
        return static_cast<unsigned char>(buf_[pos_]);
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    bool fill() {
        // len_ is zeroed below, so calling again at the end of input adds nothing and offset()
        // stays right.
        consumed_ += len_;
        pos_ = 0;
        len_ = 0;
        if (!in_) return false;
        in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        // A last, short read sets the stream's fail bit yet delivers its bytes, hence the count
        // decides here and the stream's state only on the following call.
        len_ = static_cast<size_t>(in_.gcount());
        return len_ > 0;
    }
    void skip_ws() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++pos_;
    }

    [[noreturn]] void expected(int c, std::string_view what) {
        if (c < 0) fail_here("unexpected end of input");
        std::string found;
        if (c >= 0x21 && c < 0x7f) {
            found = std::string("'") + static_cast<char>(c) + "'";
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            found = std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
        }
        fail_here("expected " + std::string(what) + ", found " + found);
    }

    // Called once a value is complete: marks it in the enclosing container or, with none left,
    // ends the one top-level value, after which next() accepts just blanks.
    void after_value() {
        if (stack_.empty()) {
            top_done_ = true;
        } else {
            stack_.back().state = kAfterValue;
        }
    }

    Tok value(int c) {
        switch (c) {
            case '[':
            case '{':
                if (stack_.size() >= kMaxContainers) {
                    fail_here("nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
                }
                get();
                stack_.push_back({static_cast<char>(c), kOpen});
                return c == '[' ? Tok::BeginArray : Tok::BeginObject;
            case '"':
                get();
                read_string();
                after_value();
                return Tok::String;
            case 't':
                literal("true");
                return Tok::True;
            case 'f':
                literal("false");
                return Tok::False;
            case 'n':
                literal("null");
                return Tok::Null;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    read_number();
                    after_value();
                    return Tok::Number;
                }
                expected(c, "a value");
        }
    }

    void literal(std::string_view word) {
        for (const char w : word) {
            const int c = peek();
            if (c != w) expected(c, "'" + std::string(word) + "'");
            get();
        }
        after_value();
    }

    // Collects the longest run of characters a number may contain and checks the grammar
    // afterwards. Plain whole numbers that fit are accepted on the spot; anything else is matched
    // against the JSON form, and whole_number() then gives nothing for it even when it is valid,
    // as for 1e3, -1 or 2^64 written out.
    void read_number() {
        text_.clear();
        // Sizes are plain whole numbers: their value is taken while they are read.
        uint64_t value = 0;
        bool whole = true;
        for (int c = peek(); c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9');
             c = peek()) {
            if (text_.size() == kMaxNumber) fail("number too long");
            text_.push_back(static_cast<char>(get()));
            if (c >= '0' && c <= '9') {
                const auto d = static_cast<uint64_t>(c - '0');
                // Tests for overflow before multiplying. With 1844674407370955161 read so far, a 5
                // passes and gives 2^64 - 1, while a 6 clears whole, and the wrapped value is then
                // not used.
                if (value > (UINT64_MAX - d) / 10) whole = false;
                value = value * 10 + d;
            } else {
                whole = false;
            }
        }
        // A lone 0 is whole, but 07 is sent on to the grammar check, which rejects it.
        whole_ = whole && !(text_.size() > 1 && text_[0] == '0');
        whole_value_ = value;
        if (whole_) return;
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        size_t i = 0;
        const auto digits = [&] {
            const size_t start = i;
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
            return i - start;
        };
        bool ok = true;
        if (i < text_.size() && text_[i] == '-') ++i;
        const size_t int_start = i;
        const size_t n = digits();
        ok = n > 0 && !(n > 1 && text_[int_start] == '0');
        if (ok && i < text_.size() && text_[i] == '.') {
            ++i;
            ok = digits() > 0;
        }
        if (ok && i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
            ok = digits() > 0;
        }
        // The position test catches runs that begin well and then go astray: in 1-2 the match
        // stops after the 1.
        if (!ok || i != text_.size()) fail("malformed number " + text_);
    }

    int hex_digit() {
        const int c = get();
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c < 0) fail_here("unexpected end of input");
        fail_here("malformed \\u escape");
    }
    unsigned read_u4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) v = v * 16 + static_cast<unsigned>(hex_digit());
        return v;
    }
    // Encodes one code point in one to four bytes: 0xE9 becomes C3 A9. read_string keeps
    // surrogates away from here, and the largest value a surrogate pair yields is 0x10FFFF, which
    // fits the four-byte form.
    void append_utf8(unsigned cp) {
        if (cp < 0x80) {
            text_.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            text_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            text_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            text_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            text_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            text_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            text_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            text_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            text_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            text_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // After the opening quote. Bytes >= 0x80 are kept as they are (raw names).
    void read_string() {
        text_.clear();
        for (;;) {
            // Plain bytes are taken a buffered run at a time: names are mostly nothing else.
            const size_t run = pos_;
            while (pos_ < len_) {
                const auto b = static_cast<unsigned char>(buf_[pos_]);
                // Stops at the bytes that need a decision, or at the end of the buffer with the
                // string unfinished; in that case the get() below refills the buffer.
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++pos_;
            }
            text_.append(buf_.data() + run, pos_ - run);
            // Tested on each pass, so a string without an end can outgrow the limit by about one
            // buffer at the most.
            if (text_.size() > kMaxString) fail("string longer than 1 MiB");
            const int c = get();
            if (c < 0) fail_here("unexpected end of input");
            if (c == '"') return;
            if (c < 0x20) fail_here("control character inside a string");
            if (c != '\\') {
                text_.push_back(static_cast<char>(c));
                continue;
            }
            const int e = get();
            switch (e) {
                case '"': text_.push_back('"'); break;
                case '\\': text_.push_back('\\'); break;
                case '/': text_.push_back('/'); break;
                case 'b': text_.push_back('\b'); break;
                case 'f': text_.push_back('\f'); break;
                case 'n': text_.push_back('\n'); break;
                case 'r': text_.push_back('\r'); break;
                case 't': text_.push_back('\t'); break;
                case 'u': {
                    unsigned cp = read_u4();
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (get() != '\\' || get() != 'u') fail_here("unpaired surrogate in \\u escape");
                        const unsigned lo = read_u4();
                        if (lo < 0xDC00 || lo >= 0xE000) fail_here("unpaired surrogate in \\u escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC80 && cp < 0xDD00) {
                        // A byte that is not UTF-8, as surrogateescape and Kestrova's JSON
                        // output write it.
                        text_.push_back(static_cast<char>(cp & 0xFF));
                        break;
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        fail_here("unpaired surrogate in \\u escape");
                    }
                    append_utf8(cp);
                    break;
                }
                default:
                    if (e < 0) fail_here("unexpected end of input");
                    fail_here("malformed escape in a string");
            }
        }
    }

    std::istream& in_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t consumed_ = 0;
    uint64_t token_offset_ = 0;
    std::vector<Frame> stack_;
    bool top_done_ = false;
    std::string text_;
    bool whole_ = false;
    uint64_t whole_value_ = 0;
};

// ---------------------------------------------------------------------------------------
// Reader: the export's grammar on top of the tokens, building the arena as entries arrive.

std::string_view tok_name(Tok t) {
    switch (t) {
        case Tok::BeginArray: return "an array";
        case Tok::BeginObject: return "an object";
        case Tok::String: return "a string";
        case Tok::Number: return "a number";
        case Tok::True:
        case Tok::False: return "a boolean";
        case Tok::Null: return "null";
        default: return "the end of a container";
    }
}

struct Info {
    std::string name;
    bool has_name = false;
    std::optional<uint64_t> asize, dsize, dev, ino;
    uint32_t mtime = node::NO_TIME;
    bool hlnkc = false, read_error = false, excluded = false, notreg = false;
    bool is_dir = false;
};

class Reader {
public:
    // expected: how many entries the file is thought to hold, so that the tree is allocated
    // once instead of copied as it grows (a copy briefly holds the old and new arrays).
    Reader(std::istream& in, uint64_t start, SizeBasis basis, size_t expected)
        : tok_(in, start), basis_(basis), arena_(NodeArena::with_capacity(expected)) {}

    Imported run() {
        Imported out;
        if (tok_.next() != Tok::BeginArray) tok_.fail("not an ncdu export: it does not start with '['");
        const uint64_t major = number(tok_.next(), "the major version");
        if (major != MAJOR_VERSION) {
            tok_.fail("unsupported major version " + std::to_string(major) + " (only " +
                      std::to_string(MAJOR_VERSION) + " is read)");
        }
        number(tok_.next(), "the minor version");
        if (tok_.next() != Tok::BeginObject) tok_.fail("expected the metadata object");
        for (Tok t = tok_.next(); t != Tok::EndObject; t = tok_.next()) {
            // A copy, as reading the value's token can overwrite the text.
            const std::string key = tok_.text();
            const Tok v = tok_.next();
            if (key == "progname") {
                out.progname = string(v, key);
            } else if (key == "timestamp") {
                out.timestamp = number(v, key);
            } else {
                tok_.skip(v);
            }
        }
        const Tok root = tok_.next();
        if (root != Tok::BeginArray) tok_.fail("the root entry must be a folder (an array)");
        entries();
        // Later minor versions may add elements after the tree.
        for (Tok t = tok_.next(); t != Tok::EndArray; t = tok_.next()) tok_.skip(t);
        if (tok_.next() != Tok::End) tok_.fail("data after the end of the export");
        // Counts the folders kept, the root included, and those of them marked read_error;
        // excluded folders are in neither.
        arena_.stats = {dirs_, 0, unreadable_, 0};
        out.arena = std::move(arena_);
        return out;
    }

private:
    // The folder index's key of a path, carried along piece by piece (as path_key computes
    // it) so that a deep folder costs its own name, not its whole path.
    struct PathHash {
        utils::SipHasher13 hash{0, 0};
        uint64_t lengths = 0;
        void add(std::string_view piece) {
            hash.update(piece);
            // The pieces are hashed without separators, so their lengths tell apart paths with the
            // same bytes: a then bc ends at 2^63 + 2^60, ab then c at 2^62 + 2^61.
            lengths = std::rotr(lengths + piece.size(), 2);
        }
        uint64_t key() const {
            // Finishes a copy, so the running hash can still take the names of subfolders.
            utils::SipHasher13 h = hash;
            unsigned char tail[8];
            for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(lengths >> (8 * i));
            h.update(tail, 8);
            return h.finish();
        }
    };
    struct Frame {
        uint32_t id;          // NO_NODE: an excluded folder, whose entries are dropped
        uint32_t last_child;  // children are linked in file order
        uint64_t dev;
        PathHash path;
    };

    uint64_t number(Tok t, std::string_view what) {
        if (t != Tok::Number) {
            tok_.fail(std::string(what) + " must be a number, not " + std::string(tok_name(t)));
        }
        if (const auto v = tok_.whole_number()) return *v;
        const std::string& s = tok_.text();
        if (s.find_first_of("-.eE") != std::string::npos) {
            tok_.fail(std::string(what) + " must be a whole number of at least 0, not " + s);
        }
        uint64_t v = 0;
        for (const char c : s) {
            const auto d = static_cast<uint64_t>(c - '0');
            if (v > (UINT64_MAX - d) / 10) tok_.fail(std::string(what) + " " + s + " does not fit in 64 bits");
            v = v * 10 + d;
        }
        return v;
    }
    // A modification time, saturating as the tree holds it: whatever number an exporter
    // wrote (before 1970, fractional, past 2106) is taken, anything else is an unknown time
    // (the field was skipped before times were read, so no file that loaded then fails now).
    uint32_t time(Tok t) {
        if (t != Tok::Number) {
            tok_.skip(t);
            return node::NO_TIME;
        }
        if (const auto v = tok_.whole_number()) {
            return node::to_mtime(static_cast<int64_t>(std::min<uint64_t>(*v, INT64_MAX)));
        }
        const double d = std::strtod(tok_.text().c_str(), nullptr);
        if (!(d > 0)) return node::NO_TIME;
        return d >= 4294967295.0 ? 0xFFFFFFFFu : node::to_mtime(static_cast<int64_t>(d));
    }
    std::string string(Tok t, std::string_view what) {
        if (t != Tok::String) tok_.fail(std::string(what) + " must be a string, not " + std::string(tok_name(t)));
        return tok_.text();
    }
    bool boolean(Tok t, std::string_view what) {
        if (t != Tok::True && t != Tok::False) {
            tok_.fail(std::string(what) + " must be a boolean, not " + std::string(tok_name(t)));
        }
        return t == Tok::True;
    }

    enum class Field : uint8_t { Name, Asize, Dsize, Mtime, Dev, Ino, Hlnkc, Notreg, ReadError, Excluded, Other };
    // The field a key names, told apart before the value's token replaces the key's text. By
    // length first: every entry has several keys, so this runs millions of times.
    static Field field_of(std::string_view k) {
        switch (k.size()) {
            case 3: return k == "dev" ? Field::Dev : k == "ino" ? Field::Ino : Field::Other;
            case 4: return k == "name" ? Field::Name : Field::Other;
            case 5:
                return k == "asize"   ? Field::Asize
                       : k == "dsize" ? Field::Dsize
                       : k == "hlnkc" ? Field::Hlnkc
                       : k == "mtime" ? Field::Mtime
                                      : Field::Other;
            case 6: return k == "notreg" ? Field::Notreg : Field::Other;
            case 8: return k == "excluded" ? Field::Excluded : Field::Other;
            case 10: return k == "read_error" ? Field::ReadError : Field::Other;
            default: return Field::Other;
        }
    }

    // After the '{' of an info object.
    void info(Info& i, bool is_root) {
        i.has_name = false;
        i.name.clear();
        i.asize.reset();
        i.dsize.reset();
        i.dev.reset();
        i.ino.reset();
        i.mtime = node::NO_TIME;
        i.hlnkc = i.read_error = i.excluded = i.notreg = i.is_dir = false;
        const uint64_t start = tok_.token_offset();
        for (Tok t = tok_.next(); t != Tok::EndObject; t = tok_.next()) {
            const Field field = field_of(tok_.text());
            const Tok v = tok_.next();
            switch (field) {
                case Field::Name:
                    if (v != Tok::String) string(v, "\"name\"");
                    i.name.assign(tok_.text());
                    i.has_name = true;
                    break;
                case Field::Asize: i.asize = number(v, "\"asize\""); break;
                case Field::Dsize: i.dsize = number(v, "\"dsize\""); break;
                case Field::Dev: i.dev = number(v, "\"dev\""); break;
                case Field::Ino: i.ino = number(v, "\"ino\""); break;
                case Field::Mtime: i.mtime = time(v); break;
                case Field::Hlnkc: i.hlnkc = boolean(v, "\"hlnkc\""); break;
                case Field::Notreg: i.notreg = boolean(v, "\"notreg\""); break;
                case Field::ReadError: i.read_error = boolean(v, "\"read_error\""); break;
                case Field::Excluded:
                    // ncdu names the reason ("pattern", "otherfs", "kernfs", "frmlnk").
                    if (v == Tok::String) {
                        i.excluded = true;
                    } else {
                        i.excluded = boolean(v, "\"excluded\"");
                    }
                    break;
                case Field::Other: tok_.skip(v); break;
            }
        }
        const auto bad = [&](const std::string& why) { throw ParseError{why, start}; };
        if (!i.has_name) bad("an entry without a \"name\"");
        if (i.name.empty()) bad("an entry with an empty name");
        if (i.name.find('\0') != std::string::npos) bad("a name containing a NUL character");
        if (!is_root && (i.name == "." || i.name == ".." || i.name.find('/') != std::string::npos)) {
            std::string shown = utils::to_utf8_lossy(i.name);
            bad("the name \"" + shown + "\" is not a single path component");
        }
    }

    // What an entry measures under the basis. A missing field is 0: ncdu and gdu leave a size
    // out when it is 0 (a sparse file's blocks, an empty file). Apparent sizes are files' data
    // only, so a folder brings none of its own, as in a scan.
    uint64_t size_of(const Info& i, bool dir) const {
        if (basis_ == SizeBasis::OnDisk) return i.dsize.value_or(0);
        return dir ? 0 : i.asize.value_or(0);
    }

    // A link, FIFO, socket or device ("notreg") is no entry of the tree, as a scan makes none.
    // Under sizes on disk its blocks count in its folder's own size, once per inode; under
    // apparent sizes it counts nothing.
    void add_not_regular(const Info& i) {
        if (basis_ != SizeBasis::OnDisk) return;
        const Frame& parent = frames_.back();
        if (i.hlnkc && i.ino) {
            const uint64_t dev = i.dev ? *i.dev : parent.dev;
            if (!links_.try_emplace({dev, *i.ino}, NO_NODE).second) return;
        }
        Node& folder = arena_.nodes[parent.id];
        folder.size = utils::sat_add(uint64_t{folder.size}, i.dsize.value_or(0));
    }

    // Appends the entry described by i under the innermost open folder; its id.
    uint32_t add(const Info& i, bool dir, const PathHash* hash = nullptr) {
        const bool is_root = frames_.empty();
        const auto id = static_cast<uint32_t>(arena_.nodes.size());
        if (id == NO_NODE) tok_.fail("too many entries");
        Node n;
        n.size = size_of(i, dir);
        n.flags = dir ? FLAG_DIR : 0;
        n.mtime = i.mtime;
        if (is_root) {
            const auto base = utils::file_name(i.name);
            n.name_id = arena_.append_name(base ? utils::to_utf8_lossy(*base) : utils::display_path(i.name));
        } else {
            const Frame& parent = frames_.back();
            n.parent = parent.id;
            n.depth = static_cast<uint16_t>(frames_.size());
            n.name_id = shared_name(id, i.name);
            const uint64_t dev = i.dev ? *i.dev : parent.dev;
            if (!dir && i.hlnkc && i.ino && basis_ == SizeBasis::OnDisk) {
                const auto [it, first] = links_.try_emplace({dev, *i.ino}, id);
                if (!first) {
                    n.size = 0;
                    n.flags |= FLAG_LINKED;
                    // The first name may be one that is no entry (a file naming a link's inode).
                    if (it->second != NO_NODE) arena_.nodes[it->second].flags |= FLAG_LINKED;
                }
            }
        }
        if (dir) {
            ++dirs_;
            if (i.read_error) ++unreadable_;
            n.dirs = 1;
        }
        if (is_root) {
            arena_.push(n, i.name);  // sets root_path and indexes the root
        } else {
            // Pushed as a file so that push does not hash the whole path; indexed here.
            const uint8_t flags = n.flags;
            n.flags = 0;
            arena_.push(n, {});
            arena_.nodes[id].flags = flags;
            if (dir && hash) arena_.dir_index.insert_or_assign(hash->key(), id);
        }
        if (!is_root) {
            Frame& parent = frames_.back();
            if (parent.last_child == NO_NODE) {
                arena_.nodes[parent.id].first_child = id;
            } else {
                arena_.nodes[parent.last_child].next_sibling = id;
            }
            parent.last_child = id;
        }
        return id;
    }

    // The name id for an entry's name: the id of the same text met recently, else a new one.
    // Names that recur across a tree (LICENSE, index.js, src ...) are met again while still in
    // the table and share one copy; a table of fixed size instead of an index of every name
    // keeps reading fast and its memory flat, at the price of a rare name kept twice.
    uint32_t shared_name(uint32_t id, const std::string& raw) {
        if (!utils::is_valid_utf8(raw)) return arena_.append_disk_name(id, raw);
        const uint64_t h = XXH3_64bits(raw.data(), raw.size());
        RecentName& slot = recent_[static_cast<size_t>(h) & (kRecentNames - 1)];
        // The cheap hash comparison comes first, but the bytes decide, since two different names
        // can have equal hashes.
        if (slot.name != NO_NODE && slot.hash == h && arena_.name_bytes(slot.name) == raw) {
            return slot.name;
        }
        slot = {h, arena_.append_name(raw)};
        return slot.name;
    }

    // Adds a finished entry's totals to its folder.
    void add_up(uint32_t parent, uint32_t child) {
        const Node c = arena_.nodes[child];
        arena_.nodes[parent].add_totals_of(c);
    }

    // After the '[' of the root folder: the whole tree, one entry at a time.
    void entries() {
        Info i;
        open_folder(i);
        while (!frames_.empty()) {
            const Tok t = tok_.next();
            if (t == Tok::EndArray) {
                const uint32_t done = frames_.back().id;
                frames_.pop_back();
                if (!frames_.empty() && done != NO_NODE && frames_.back().id != NO_NODE) {
                    add_up(frames_.back().id, done);
                }
                continue;
            }
            if (t == Tok::BeginArray) {
                if (frames_.size() > MAX_DEPTH) {
                    tok_.fail("folders nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
                }
                open_folder(i);
            } else if (t == Tok::BeginObject) {
                info(i, false);
                if (i.excluded || frames_.back().id == NO_NODE) continue;
                if (i.notreg) {
                    add_not_regular(i);
                    continue;
                }
                const uint32_t id = add(i, false);
                add_up(frames_.back().id, id);
            } else {
                tok_.fail("expected an entry (an object or an array), found " + std::string(tok_name(t)));
            }
        }
    }

    // After a folder's '[': its info object, then the folder is open.
    void open_folder(Info& i) {
        const bool is_root = frames_.empty();
        if (tok_.next() != Tok::BeginObject) tok_.fail("a folder must start with its info object");
        info(i, is_root);
        // A frame is pushed for a skipped folder as well: its ']' needs one to pop, and its
        // NO_NODE id makes everything below it skipped in turn.
        const bool skipped = !is_root && (i.excluded || frames_.back().id == NO_NODE);
        const uint64_t dev = i.dev ? *i.dev : is_root ? 0 : frames_.back().dev;
        PathHash hash;
        if (is_root) {
            utils::for_each_piece(i.name, [&](std::string_view piece) { hash.add(piece); });
        } else {
            hash = frames_.back().path;
            hash.add(i.name);
        }
        const uint32_t id = skipped ? NO_NODE : add(i, true, &hash);
        // Pushed after add(), which takes the last frame as the parent and an empty stack as the
        // sign of the root.
        frames_.push_back({id, NO_NODE, dev, hash});
    }

    Tokenizer tok_;
    SizeBasis basis_;
    NodeArena arena_;
    std::vector<Frame> frames_;
    // A power of two, because shared_name masks the hash with kRecentNames - 1 to get the slot.
    static constexpr size_t kRecentNames = size_t{1} << 12;
    struct RecentName {
        uint64_t hash = 0;
        uint32_t name = NO_NODE;
    };
    std::vector<RecentName> recent_ = std::vector<RecentName>(kRecentNames);
    // The id of the first name met for each device and inode pair; filled under OnDisk alone.
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> links_;
    uint64_t dirs_ = 0, unreadable_ = 0;
};

}  // namespace

namespace {

// The smallest entry an export can hold, {"name":"a"} and a separator, is 13 bytes; real ones
// are about three times that. Room for more entries than are there costs address space only:
// pages never written are never backed.
constexpr uint64_t kBytesPerEntryGuess = 24;
constexpr size_t kMinEntries = 1024;
constexpr size_t kMaxEntriesGuess = size_t{1} << 24;

// A file of 2,400,000 bytes gives 100,000 entries, one of 100 bytes the floor of 1024, and from
// 402,653,184 bytes on the result stays at 2^24. It sets the first allocation and does not limit
// how many entries are read.
size_t entries_for(uint64_t file_bytes) {
    return static_cast<size_t>(
        std::clamp<uint64_t>(file_bytes / kBytesPerEntryGuess, kMinEntries, kMaxEntriesGuess));
}

// Turns parse errors into a result: Tokenizer and Reader throw from any depth, and the half-built
// tree is destroyed on the way out. start is the number of bytes already taken from in, so that
// offsets count from the start of the file.
utils::Result<Imported, std::string> read_from(std::istream& in, uint64_t start, SizeBasis basis,
                                               size_t expected = kMinEntries) {
    try {
        Reader reader(in, start, basis, expected);
        return reader.run();
    } catch (const ParseError& e) {
        return utils::err("not a valid ncdu export: " + e.what + " at byte " + std::to_string(e.offset));
    } catch (const std::bad_alloc&) {
        return utils::err(std::string("not enough memory to read the export"));
    }
}

}  // namespace

utils::Result<Imported, std::string> read(std::istream& in, SizeBasis basis) { return read_from(in, 0, basis); }

utils::Result<Imported, std::string> read_string(std::string_view text, SizeBasis basis) {
    std::istringstream in{std::string(text)};
    return read(in, basis);
}

utils::Result<Imported, std::string> import_file(const std::string& file, SizeBasis basis) {
    struct stat st {};
    const bool stated = ::stat(file.c_str(), &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) return utils::err(platform::os_error_text(EISDIR));
    std::ifstream in(file, std::ios::binary);
    if (!in) return utils::err(platform::os_error_text(errno));
    // Leading JSON white space is passed over in the stream's own buffer, keeping none of it.
    // The buffer is used directly (the stream's per-byte calls cost more than reading from a
    // pipe), so a read error arrives as the exception the stream would otherwise catch.
    uint64_t skipped = 0;
    int c;
    try {
        std::streambuf& buf = *in.rdbuf();
        c = buf.sgetc();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++skipped;
            c = buf.snextc();
        }
    } catch (const std::ios_base::failure&) {
        return utils::err(platform::os_error_text(EIO));
    }
    constexpr std::string_view neither = "not a saved scan or ncdu export";
    if (c == '[') return read_from(in, skipped, basis, entries_for(static_cast<uint64_t>(st.st_size)));
    // A saved scan starts with its version at the first byte; read looks at those bytes before
    // anything else. Only a regular file's size says what can follow.
    if (skipped != 0) return utils::err(std::string(neither));
    const bool regular = stated && S_ISREG(st.st_mode);
    auto saved = scan_store::read(in, regular ? std::optional<uint64_t>(st.st_size) : std::nullopt);
    if (!saved) {
        if (saved.error() == scan_store::NOT_SAVED_SCAN_TEXT) return utils::err(std::string(neither));
        return utils::err(saved.error());
    }
    return Imported{std::move(saved.value().arena), "kestrova", saved.value().scanned_at};
}

}  // namespace kestrova::models::ncdu_format
