// The lexer of binary bodies: little-endian 16-bit token codes, no padding.
// Integer and float lists ignore member boundaries, so list values are
// queued and each member pulls as many as it needs. Every length is checked
// against the bytes that remain before anything is read.
#pragma once

#include "lexer.h"

#include <cstring>

namespace xfile::detail {

// Reads one binary body through a single cursor p_, plus a queue of values left over from the last
// INTEGER, INTEGER_LIST or FLOAT_LIST token. The queue holds integers or floats, never both,
// because fillValues runs only when both counts are zero. List values are handed out across member
// boundaries until the queue runs dry.
class BinaryLexer {
public:
    // 64-bit float values take 8 bytes, so for them this bound is loose, never too tight.
    static constexpr std::size_t kMinValueBytes = 4;  // a DWORD or a 32-bit float

    // Codes as they appear in the body. Any code above kArray is rejected as unknown, while
    // unlisted codes at or below it pass through next() as Tok::Other.
    enum : std::uint16_t {
        kName = 1, kString = 2, kInteger = 3, kGuid = 5, kIntegerList = 6, kFloatList = 7,
        kOBrace = 10, kCBrace = 11, kOParen = 12, kCParen = 13, kOBracket = 14, kCBracket = 15,
        kOAngle = 16, kCAngle = 17, kDot = 18, kComma = 19, kSemicolon = 20, kTemplate = 31,
        kWord = 40, kDword = 41, kFloat = 42, kDouble = 43, kChar = 44, kUchar = 45, kSword = 46,
        kSdword = 47, kVoid = 48, kLpstr = 49, kUnicode = 50, kCstring = 51, kArray = 52,
    };

    // Holds both queues as well as the cursor, so rewind also gives back list values taken since
    // the mark. A mark taken with 3 of 5 integers left restores those 3.
    struct Mark {
        const std::byte* p;
        const std::byte* ints;
        std::uint32_t nInts;
        const std::byte* floats;
        std::uint32_t nFloats;
    };

    // floatBytes_ is floatBits / 8. readFloats treats anything but 4 as 8-byte doubles. base is
    // added to every offset reported, so errors point into the whole file.
    BinaryLexer(const std::byte* begin, const std::byte* end, std::uint64_t base, unsigned floatBits) noexcept
        : begin_(begin), p_(begin), end_(end), base_(base), floatBytes_(floatBits / 8) {}

    // Binary bodies are read fast enough on one thread.
    static constexpr bool kReadsAhead = false;

    // Bytes left, counting list values already queued but not yet taken.
    std::size_t remaining() const noexcept {
        // 10 bytes after the cursor plus 3 queued 64-bit floats give 10 + 24 = 34.
        return std::size_t(end_ - p_) + std::size_t(nInts_) * 4 + std::size_t(nFloats_) * floatBytes_;
    }
    std::uint64_t offset() const noexcept { return base_ + std::uint64_t(p_ - begin_); }
    Mark mark() const noexcept { return {p_, ints_, nInts_, floats_, nFloats_}; }
    void rewind(const Mark& m) noexcept {
        p_ = m.p;
        ints_ = m.ints;
        nInts_ = m.nInts;
        floats_ = m.floats;
        nFloats_ = m.nFloats;
    }

    Error next(Token& t) noexcept {
        t.text = {};
        // Queued list values come first. They are reported as Tok::Value without moving the cursor
        // or taking any of them.
        if (nInts_ || nFloats_) {
            t.offset = offset();
            t.kind = Tok::Value;  // list values left over
            return {};
        }
        std::uint16_t code;
        // Commas and semicolons are separators. t.offset is refreshed on each turn, so it marks
        // the token actually returned.
        for (;;) {
            t.offset = offset();
            if (p_ == end_) {
                t.kind = Tok::End;
                return {};
            }
            if (Error e = readCode(code); Failed(e)) return e;
            if (code != kComma && code != kSemicolon) break;
        }
        switch (code) {
        case kName: {
            std::uint32_t n;
            if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
            // readCount has already checked that all n name bytes are present.
            t.text = std::string_view(reinterpret_cast<const char*>(p_), n);
            p_ += n;
            t.kind = Tok::Name;
            return {};
        }
        case kGuid:
            if (bytesLeft() < 16) return MakeError(Code::Truncated, offset(), "GUID cut short");
            t.text = std::string_view(reinterpret_cast<const char*>(p_), 16);
            p_ += 16;
            t.kind = Tok::Guid;
            return {};
        case kOBrace: t.kind = Tok::LBrace; return {};
        case kCBrace: t.kind = Tok::RBrace; return {};
        case kTemplate: t.kind = Tok::Template; return {};
        case kString: case kInteger: case kIntegerList: case kFloatList:
            // Steps back over the code, so fillValues, readString or skipValue read the value
            // token from its start.
            p_ -= 2;
            t.kind = Tok::Value;
            return {};
        default:
            // Parentheses, brackets, dots and type keywords come back as Tok::Other.
            if (code > kArray) return MakeError(Code::Syntax, t.offset, "unknown binary token");
            t.kind = Tok::Other;
            return {};
        }
    }

    // Binary objects carry their name as a NAME token before the '{'.
    Error readObjectName(std::string_view& name) noexcept {
        name = {};
        const Mark m = mark();
        std::uint16_t code;
        // With no room for a code, the object is taken as unnamed rather than failing.
        if (bytesLeft() < 2) return {};
        if (Error e = readCode(code); Failed(e)) return e;
        if (code != kName) {
            // Any other token is left for next() to read.
            rewind(m);
            return {};
        }
        std::uint32_t n;
        if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
        name = std::string_view(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return {};
    }

    Error readU32(std::uint32_t& v) noexcept {
        if (nInts_ == 0) {
            // An empty queue is refilled only when no floats are pending, since a refill would
            // move past them.
            if (nFloats_) return MakeError(Code::Syntax, offset(), "a float where an integer belongs");
            if (Error e = fillValues(); Failed(e)) return e;
            // The refill found a FLOAT_LIST, and its floats stay queued.
            if (nInts_ == 0) return MakeError(Code::Syntax, offset(), "a float where an integer belongs");
        }
        std::memcpy(&v, ints_, 4);
        ints_ += 4;
        --nInts_;
        return {};
    }

    Error readU32s(std::uint32_t* out, std::size_t n) noexcept {
        while (n) {
            // With the queue empty, readU32 refills it and takes one value. The following turns
            // then copy the rest of that list with a single memcpy.
            if (nInts_ == 0) {
                std::uint32_t v;
                if (Error e = readU32(v); Failed(e)) return e;
                *out++ = v;
                --n;
                continue;
            }
            // Takes the smaller of what is wanted and what is queued. With n of 10 and 4 queued,
            // it copies 4 and refills for the other 6.
            const std::size_t k = n < nInts_ ? n : nInts_;
            std::memcpy(out, ints_, k * 4);
            ints_ += k * 4;
            nInts_ -= std::uint32_t(k);
            out += k;
            n -= k;
        }
        return {};
    }

    Error readFloat(float& v) noexcept { return readFloats(&v, 1); }

    // Values can be used where they lie (see peekU32s and peekFloats).
    static constexpr bool kViews = true;

    // The integers queued from the current list, as `n` values at `at`,
    // queuing the next list first when none are left. Taking them is up to
    // the caller (skipU32s); reading them one by one works as before.
    Error peekU32s(const std::byte*& at, std::size_t& n) noexcept {
        // Refills only when both queues are empty. If floats are queued, n comes back 0 and
        // nothing is consumed.
        if (nInts_ == 0 && nFloats_ == 0)
            if (Error e = fillValues(); Failed(e)) return e;
        at = ints_;
        n = nInts_;
        return {};
    }
    // Precondition: n is at most the count peekU32s gave, since the counter is simply decremented.
    void skipU32s(std::size_t n) noexcept {
        ints_ += n * 4;
        nInts_ -= std::uint32_t(n);
    }

    // The same for floats; none when the body's floats are not 32-bit.
    Error peekFloats(const std::byte*& at, std::size_t& n) noexcept {
        if (nInts_ == 0 && nFloats_ == 0)
            if (Error e = fillValues(); Failed(e)) return e;
        at = floats_;
        // 64-bit floats cannot be used in place as floats, so none are offered and readFloats
        // narrows them instead.
        n = floatBytes_ == 4 ? nFloats_ : 0;
        return {};
    }
    void skipFloats(std::size_t n) noexcept {
        // Steps 4 bytes per value, the only width for which peekFloats offers a view. Same
        // precondition on n as skipU32s.
        floats_ += n * 4;
        nFloats_ -= std::uint32_t(n);
    }

    Error readFloats(float* out, std::size_t n) noexcept {
        while (n) {
            if (nFloats_ == 0) {
                // Queued integers would be skipped by a refill, so they are refused.
                if (nInts_) return MakeError(Code::Syntax, offset(), "an integer where a float belongs");
                if (Error e = fillValues(); Failed(e)) return e;
                if (nFloats_ == 0) return MakeError(Code::Syntax, offset(), "an integer where a float belongs");
            }
            const std::size_t k = n < nFloats_ ? n : nFloats_;
            // 32-bit floats are copied as they lie, and each 8-byte double is narrowed.
            if (floatBytes_ == 4) {
                std::memcpy(out, floats_, k * 4);
            } else {
                for (std::size_t i = 0; i < k; ++i) {
                    double d;
                    std::memcpy(&d, floats_ + i * 8, 8);
                    out[i] = NarrowDouble(d);
                }
            }
            // Advances by the body's float width, 4 or 8 bytes per value.
            floats_ += k * floatBytes_;
            nFloats_ -= std::uint32_t(k);
            out += k;
            n -= k;
        }
        return {};
    }

    Error readString(std::string& s) noexcept {
        // A string may not follow pending list values: they are refused rather than dropped.
        if (nInts_ || nFloats_) return MakeError(Code::Syntax, offset(), "a number where a string belongs");
        std::uint16_t code;
        do {
            if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends where a string belongs");
            if (Error e = readCode(code); Failed(e)) return e;
        } while (code == kComma || code == kSemicolon);
        // offset() - 2 points back at the code just read.
        if (code != kString) return MakeError(Code::Syntax, offset() - 2, "expected a string");
        std::uint32_t n;
        if (Error e = readCount(n, 1, "string cut short"); Failed(e)) return e;
        // assign may throw, and this method is noexcept, so running out of memory becomes
        // Code::NoMemory.
        try {
            s.assign(reinterpret_cast<const char*>(p_), n);
        } catch (...) {
            return MakeError(Code::NoMemory, offset(), "no memory for a string");
        }
        p_ += n;
        return {};
    }

    // After next() gave Tok::Value: skips that value (what is left of the
    // current list, or one string, integer or list).
    Error skipValue() noexcept {
        // A Tok::Value from queued values: dropping the rest of the queue skips it.
        if (nInts_ || nFloats_) {
            nInts_ = nFloats_ = 0;
            return {};
        }
        std::uint16_t code;
        // Otherwise next() stepped back over the code, so the value's own code is read here and
        // its payload skipped.
        if (Error e = readCode(code); Failed(e)) return e;
        return skipPayload(code);
    }

    // Binary bodies hold no text header.
    bool skipTextHeader(const Token&) noexcept { return false; }

    // Drops any queued values, then walks code by code, skipping each payload so bytes inside
    // names, strings, GUIDs and lists are never taken as braces. level counts the braces open
    // since the one before the call, and depth + level is checked against kMaxDepth at each '{'.
    Error skipBody(unsigned depth) noexcept {
        nInts_ = nFloats_ = 0;
        unsigned level = 1;
        while (p_ != end_) {
            std::uint16_t code;
            if (Error e = readCode(code); Failed(e)) return e;
            if (Error e = skipPayload(code); Failed(e)) return e;
            if (code == kOBrace) {
                if (depth + level >= kMaxDepth) return MakeError(Code::TooDeep, offset() - 2, "objects nested too deeply");
                ++level;
            } else if (code == kCBrace) {
                if (--level == 0) return {};
            } else if (code > kArray) {
                return MakeError(Code::Syntax, offset() - 2, "unknown binary token");
            }
        }
        // The body ended before the matching '}'.
        return MakeError(Code::Truncated, offset(), "data ends inside an object");
    }

    // After TEMPLATE: NAME { GUID members [restriction] }
    Error readTemplate(Template& t) noexcept {
        // String and vector appends below may throw. The catch turns that into Code::NoMemory,
        // because the method is noexcept.
        try {
            std::string_view name;
            if (Error e = expectName(name, "template without a name"); Failed(e)) return e;
            t.name.assign(name);
            if (Error e = expectCode(kOBrace, "expected '{' after the template name"); Failed(e)) return e;
            if (Error e = expectCode(kGuid, "template without a GUID"); Failed(e)) return e;
            if (bytesLeft() < 16) return MakeError(Code::Truncated, offset(), "GUID cut short");
            // The 16 raw GUID bytes are stored as text (see GuidText).
            t.guid = GuidText(p_);
            p_ += 16;
            for (;;) {
                std::uint16_t code;
                if (Error e = readCode(code); Failed(e)) return e;
                if (code == kCBrace) return {};
                // A '[' among the members starts the restriction list, which may be followed by
                // more members.
                if (code == kOBracket) {
                    if (Error e = readRestriction(t); Failed(e)) return e;
                    continue;
                }
                TemplateMember m;
                const bool array = code == kArray;
                // ARRAY comes before the member type, so its code is replaced by the type's own.
                if (array && (Failed(readCode(code)))) return MakeError(Code::Truncated, offset(), "template cut short");
                if (code == kName) {
                    std::uint32_t n;
                    if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
                    m.type.assign(reinterpret_cast<const char*>(p_), n);
                    p_ += n;
                } else if (const char* type = TypeName(code)) {
                    m.type = type;
                } else {
                    return MakeError(Code::Syntax, offset() - 2, "expected a member type");
                }
                std::string_view member;
                if (Error e = expectName(member, "expected a member name"); Failed(e)) return e;
                m.name.assign(member);
                // Each '[' dimension ']' adds one dimension. The first code that is not '[' ends
                // them and must be ';'.
                for (;;) {
                    if (bytesLeft() < 2) return MakeError(Code::Truncated, offset(), "template cut short");
                    if (Error e = readCode(code); Failed(e)) return e;
                    if (code != kOBracket) break;
                    if (Error e = readCode(code); Failed(e)) return e;
                    if (code == kInteger) {
                        if (bytesLeft() < 4) return MakeError(Code::Truncated, offset(), "dimension cut short");
                        std::uint32_t v;
                        std::memcpy(&v, p_, 4);
                        p_ += 4;
                        // Numeric sizes are kept as decimal text, so m.dims holds sizes and member
                        // names alike.
                        m.dims.push_back(std::to_string(v));
                    } else if (code == kName) {
                        std::uint32_t n;
                        if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
                        m.dims.emplace_back(reinterpret_cast<const char*>(p_), n);
                        p_ += n;
                    } else {
                        return MakeError(Code::Syntax, offset() - 2, "expected an array dimension");
                    }
                    if (Error e = expectCode(kCBracket, "expected ']'"); Failed(e)) return e;
                }
                if (code != kSemicolon) return MakeError(Code::Syntax, offset() - 2, "expected ';' after a member");
                // ARRAY and dimensions must come together, so ARRAY without dimensions is refused,
                // and so are dimensions without ARRAY.
                if (array != !m.dims.empty()) return MakeError(Code::Syntax, offset(), "bad array member");
                t.members.push_back(std::move(m));
            }
        } catch (...) {
            return MakeError(Code::NoMemory, offset(), "no memory for a template");
        }
    }

private:
    static float NarrowDouble(double d) noexcept {
        // Out-of-range doubles become infinities (a plain cast would be undefined).
        constexpr double kMax = 3.4028234663852886e38;
        if (d > kMax) return __builtin_inff();
        if (d < -kMax) return -__builtin_inff();
        // NaN fails both comparisons and is cast as it is.
        return static_cast<float>(d);
    }

    std::size_t bytesLeft() const noexcept { return std::size_t(end_ - p_); }

    Error readCode(std::uint16_t& code) noexcept {
        if (bytesLeft() < 2) return MakeError(Code::Truncated, offset(), "token cut short");
        // Little-endian whatever the host: bytes 0x0A 0x00 give kOBrace (10).
        code = static_cast<std::uint16_t>(std::uint16_t(p_[0]) | std::uint16_t(p_[1]) << 8);
        p_ += 2;
        return {};
    }

    // A DWORD count of items of `size` bytes that must all be present.
    Error readCount(std::uint32_t& n, std::size_t size, const char* text) noexcept {
        if (bytesLeft() < 4) return MakeError(Code::Truncated, offset(), text);
        std::memcpy(&n, p_, 4);
        p_ += 4;
        // Dividing rather than multiplying keeps n * size from overflowing. With 10 bytes left and
        // size 4, n may be at most 2.
        if (n > bytesLeft() / size) return MakeError(Code::Truncated, offset(), text);
        return {};
    }

    // Queues the values of the next INTEGER, INTEGER_LIST or FLOAT_LIST
    // token, skipping separators before it.
    Error fillValues() noexcept {
        // Sets exactly one queue and leaves the other count as it was, which is zero for every
        // caller.
        std::uint16_t code;
        do {
            if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends where a value belongs");
            if (Error e = readCode(code); Failed(e)) return e;
        } while (code == kComma || code == kSemicolon);
        switch (code) {
        case kInteger:
            if (bytesLeft() < 4) return MakeError(Code::Truncated, offset(), "integer cut short");
            // A lone INTEGER is queued as a list of one, so readers treat it like list values.
            ints_ = p_;
            nInts_ = 1;
            p_ += 4;
            return {};
        case kIntegerList: {
            std::uint32_t n;
            if (Error e = readCount(n, 4, "integer list cut short"); Failed(e)) return e;
            ints_ = p_;
            nInts_ = n;
            p_ += std::size_t(n) * 4;
            return {};
        }
        case kFloatList: {
            std::uint32_t n;
            if (Error e = readCount(n, floatBytes_, "float list cut short"); Failed(e)) return e;
            floats_ = p_;
            nFloats_ = n;
            p_ += std::size_t(n) * floatBytes_;
            return {};
        }
        default:
            return MakeError(Code::Syntax, offset() - 2, "expected a number");
        }
    }

    // Moves past the data that follows a code. readCount checks counted payloads before the cursor
    // moves.
    Error skipPayload(std::uint16_t code) noexcept {
        std::uint32_t n;
        switch (code) {
        case kName: return skipCounted(1, "name cut short");
        case kString: return skipCounted(1, "string cut short");
        case kInteger:
            if (bytesLeft() < 4) return MakeError(Code::Truncated, offset(), "integer cut short");
            p_ += 4;
            return {};
        case kGuid:
            if (bytesLeft() < 16) return MakeError(Code::Truncated, offset(), "GUID cut short");
            p_ += 16;
            return {};
        case kIntegerList:
            if (Error e = readCount(n, 4, "integer list cut short"); Failed(e)) return e;
            p_ += std::size_t(n) * 4;
            return {};
        case kFloatList:
            if (Error e = readCount(n, floatBytes_, "float list cut short"); Failed(e)) return e;
            p_ += std::size_t(n) * floatBytes_;
            return {};
        // Every other code carries no payload.
        default: return {};
        }
    }

    Error skipCounted(std::size_t size, const char* text) noexcept {
        std::uint32_t n;
        if (Error e = readCount(n, size, text); Failed(e)) return e;
        p_ += std::size_t(n) * size;
        return {};
    }

    Error expectCode(std::uint16_t want, const char* text) noexcept {
        std::uint16_t code;
        if (Error e = readCode(code); Failed(e)) return e;
        if (code != want) return MakeError(Code::Syntax, offset() - 2, text);
        return {};
    }

    Error expectName(std::string_view& name, const char* text) noexcept {
        if (Error e = expectCode(kName, text); Failed(e)) return e;
        std::uint32_t n;
        if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
        name = std::string_view(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return {};
    }

    // [ . . . ] or [ NAME [GUID] (, NAME [GUID])* ]
    Error readRestriction(Template& t) {
        // Three dots make the template open. Otherwise every NAME listed is allowed, GUIDs after
        // them are skipped, and commas are accepted anywhere.
        std::uint16_t code;
        if (Error e = readCode(code); Failed(e)) return e;
        if (code == kDot) {
            // Any number of dots is taken before ']'.
            while (code == kDot)
                if (Error e = readCode(code); Failed(e)) return e;
            if (code != kCBracket) return MakeError(Code::Syntax, offset() - 2, "expected ']' after '...'");
            t.restriction = Template::Restriction::Open;
            return {};
        }
        // Even an empty '[ ]' marks the template restricted, with no allowed names.
        t.restriction = Template::Restriction::Restricted;
        for (;;) {
            if (code == kCBracket) return {};
            if (code == kName) {
                std::uint32_t n;
                if (Error e = readCount(n, 1, "name cut short"); Failed(e)) return e;
                t.allowed.emplace_back(reinterpret_cast<const char*>(p_), n);
                p_ += n;
            } else if (code == kGuid) {
                if (bytesLeft() < 16) return MakeError(Code::Truncated, offset(), "GUID cut short");
                p_ += 16;
            } else if (code != kComma) {
                return MakeError(Code::Syntax, offset() - 2, "bad template restriction");
            }
            if (Error e = readCode(code); Failed(e)) return e;
        }
    }

    static const char* TypeName(std::uint16_t code) noexcept {
        switch (code) {
        case kWord: return "WORD";
        case kDword: return "DWORD";
        case kFloat: return "FLOAT";
        case kDouble: return "DOUBLE";
        case kChar: return "CHAR";
        case kUchar: return "UCHAR";
        case kSword: return "SWORD";
        case kSdword: return "SDWORD";
        case kVoid: return "VOID";
        // The LPSTR code is reported as STRING.
        case kLpstr: return "STRING";
        case kUnicode: return "UNICODE";
        case kCstring: return "CSTRING";
        default: return nullptr;
        }
    }

    // Formats 8-4-4-4-12 lowercase hex. The first three fields are read as host-order integers,
    // and the last eight bytes are printed in order, with a '-' after the first two.
    static std::string GuidText(const std::byte* g) {
        static const char* hex = "0123456789abcdef";
        std::uint32_t d1;
        std::uint16_t d2, d3;
        std::memcpy(&d1, g, 4);
        std::memcpy(&d2, g + 4, 2);
        std::memcpy(&d3, g + 6, 2);
        std::string s;
        auto put = [&](std::uint64_t v, int digits) {
            for (int i = digits - 1; i >= 0; --i) s.push_back(hex[(v >> (i * 4)) & 15]);
        };
        put(d1, 8);
        s.push_back('-');
        put(d2, 4);
        s.push_back('-');
        put(d3, 4);
        s.push_back('-');
        for (int i = 8; i < 16; ++i) {
            if (i == 10) s.push_back('-');
            put(std::uint8_t(g[i]), 2);
        }
        return s;
    }

    // With base_, turns the cursor into a file offset in offset().
    const std::byte* begin_;
    const std::byte* p_;
    const std::byte* end_;
    std::uint64_t base_;
    std::size_t floatBytes_;
    // The first queued integer. It matters only while nInts_ is non-zero, and likewise floats_
    // with nFloats_.
    const std::byte* ints_ = nullptr;
    std::uint32_t nInts_ = 0;
    const std::byte* floats_ = nullptr;
    std::uint32_t nFloats_ = 0;
};

}  // namespace xfile::detail
