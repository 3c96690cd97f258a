// The lexer of text bodies. Lenient where real exporters need it: runs of
// ',' and ';' are separators wherever they appear, comments ("//" or "#") may
// follow data on a line, names may hold '-' and '.', strings are raw bytes up
// to the next quote, and MSVC's NaN text ("-1.#IND00") is a number.
#pragma once

#include "lexer.h"
#include "scan.h"

#include <bit>
#include <cstring>
#include <limits>

namespace xfile::detail {

class TextLexer {
public:
    static constexpr std::size_t kMinValueBytes = 2;  // a digit and a separator
    // Bytes before the end that reading numbers from blocks needs: a block,
    // and the eight bytes that converting digits near its end may read past it.
    static constexpr std::size_t kFastBytes = kScanBytes + 8;
    using Mark = const char*;

    // base: the offset of `begin` within the file, for error offsets.
    TextLexer(const char* begin, const char* end, std::uint64_t base) noexcept
        : begin_(begin), p_(begin), end_(end), base_(base) {}

    // A mesh's child can be read ahead on a second thread (see the parser).
    static constexpr bool kReadsAhead = true;

    // Another lexer of the same body, at m.
    TextLexer at(Mark m) const noexcept {
        TextLexer l(*this);
        l.p_ = m;
        l.block_ = nullptr;
        return l;
    }

    // The next place from here where `name` stands as a whole word (no name
    // character on either side), or null. A guess only: it may lie inside a
    // string, a comment or another object, which the caller must rule out.
    Mark findWord(std::string_view name) const noexcept {
        // Letters are rare in numbers: finding the first one is the search.
        if (name.empty() || std::size_t(end_ - p_) < name.size()) return nullptr;
        const char* const last = end_ - name.size();  // the last place it can start
        for (const char* from = p_; from <= last;) {
            const void* hit = std::memchr(from, name[0], std::size_t(last - from) + 1);
            if (!hit) return nullptr;
            const char* q = static_cast<const char*>(hit);
            const char* after = q + name.size();
            if (std::memcmp(q, name.data(), name.size()) == 0 && (q == begin_ || !IsNameChar(q[-1])) &&
                (after == end_ || !IsNameChar(*after)))
                return q;
            from = q + 1;
        }
        return nullptr;
    }

    std::size_t remaining() const noexcept { return std::size_t(end_ - p_); }
    std::uint64_t offset() const noexcept { return base_ + std::uint64_t(p_ - begin_); }
    Mark mark() const noexcept { return p_; }
    void rewind(Mark m) noexcept { p_ = m; }

    Error next(Token& t) noexcept {
        skipSeparators();
        t.offset = offset();
        t.text = {};
        if (p_ == end_) {
            t.kind = Tok::End;
            return {};
        }
        const char c = *p_;
        if (c == '{') {
            ++p_;
            t.kind = Tok::LBrace;
        } else if (c == '}') {
            ++p_;
            t.kind = Tok::RBrace;
        } else if (c == '<') {
            return readGuid(t);
        } else if (IsNameStart(c)) {
            const char* s = p_;
            while (p_ != end_ && IsNameChar(*p_)) ++p_;
            t.text = std::string_view(s, std::size_t(p_ - s));
            t.kind = t.text == "template" ? Tok::Template : Tok::Name;
        } else if (c == '"' || c == '-' || c == '+' || c == '.' || IsDigit(c)) {
            t.kind = Tok::Value;
        } else {
            ++p_;
            t.kind = Tok::Other;
        }
        return {};
    }

    // The optional object name between an identifier and its '{': any run of
    // characters up to white space, a comment or a brace (real names start
    // with digits or hold odd characters). Empty when there is none.
    Error readObjectName(std::string_view& name) noexcept {
        skipSpace();
        const char* s = p_;
        while (p_ != end_ && !IsSpace(*p_) && *p_ != '{' && *p_ != '}' && *p_ != '"' && *p_ != ';' &&
               *p_ != ',' && !(*p_ == '/' && p_ + 1 != end_ && p_[1] == '/'))
            ++p_;
        name = std::string_view(s, std::size_t(p_ - s));
        return {};
    }

    Error readU32(std::uint32_t& v) noexcept { return readU32s(&v, 1); }

    // Byte by byte: any number, near the end too, with comments between.
    [[gnu::noinline]] Error readU32Slowly(std::uint32_t& v) noexcept {
        skipSeparators();
        const char* s = p_;
        if (p_ != end_ && *p_ == '+') ++p_;
        if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends where an integer belongs");
        if (!IsDigit(*p_)) return MakeError(Code::Syntax, offset(), "expected an integer");
        std::uint64_t value = 0;
        while (p_ != end_ && IsDigit(*p_)) {
            value = value * 10 + std::uint64_t(*p_ - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                p_ = s;
                return MakeError(Code::BadNumber, offset(), "integer beyond 32 bits");
            }
            ++p_;
        }
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            p_ = s;
            return MakeError(Code::BadNumber, offset(), "a real number where an integer belongs");
        }
        v = static_cast<std::uint32_t>(value);
        return {};
    }

    Error readU32s(std::uint32_t* out, std::size_t n) noexcept {
        return readValues(out, n, [](const char* q, const Classes& c, unsigned len, std::uint32_t& v) {
            return U32At(q, c, len, v);
        }, [this](std::uint32_t& v) { return readU32Slowly(v); });
    }

    Error readFloat(float& v) noexcept { return readFloats(&v, 1); }

    [[gnu::noinline]] Error readFloatSlowly(float& v) noexcept {
        skipSeparators();
        if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends where a number belongs");
        const char* e = ParseFloat(p_, end_, v);
        if (e == p_) return MakeError(Code::Syntax, offset(), "expected a number");
        // MSVC writes NaN as "1.#QNAN0" or "-1.#IND00".
        if (e != end_ && *e == '#' && e[-1] == '.') {
            ++e;
            while (e != end_ && (IsDigit(*e) || IsAlpha(*e))) ++e;
            v = std::numeric_limits<float>::quiet_NaN();
        }
        p_ = e;
        return {};
    }

    // Text values are always converted (see BinaryLexer::kViews).
    static constexpr bool kViews = false;

    Error readFloats(float* out, std::size_t n) noexcept {
        return readValues(out, n, [](const char* q, const Classes& c, unsigned len, float& v) {
            return FloatAt(q, c, len, v);
        }, [this](float& v) { return readFloatSlowly(v); });
    }

    Error readString(std::string& s) noexcept {
        skipSeparators();
        if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends where a string belongs");
        if (*p_ != '"') return MakeError(Code::Syntax, offset(), "expected a string");
        const char* start = p_ + 1;
        const void* q = std::memchr(start, '"', std::size_t(end_ - start));
        if (!q) return MakeError(Code::Truncated, offset(), "string without its closing quote");
        const char* close = static_cast<const char*>(q);
        try {
            s.assign(start, std::size_t(close - start));
        } catch (...) {
            return MakeError(Code::NoMemory, offset(), "no memory for a string");
        }
        p_ = close + 1;
        return {};
    }

    // After next() gave Tok::Value: skips that one value (a number or a
    // string) of a member the reader does not know.
    Error skipValue() noexcept {
        skipSeparators();
        if (p_ != end_ && *p_ == '"') {
            const void* q = std::memchr(p_ + 1, '"', std::size_t(end_ - p_ - 1));
            if (!q) return MakeError(Code::Truncated, offset(), "string without its closing quote");
            p_ = static_cast<const char*>(q) + 1;
            return {};
        }
        float ignored;
        return readFloatSlowly(ignored);
    }

    // Whether the name token `t` (just read) begins a whole text header
    // ("xof 0302txt 0064" and the like); if so, reads past it.
    bool skipTextHeader(const Token& t) noexcept {
        const char* at = begin_ + (t.offset - base_);
        if (t.text != "xof" || std::size_t(end_ - at) < kHeaderBytes) return false;
        const auto h = ReadHeader({reinterpret_cast<const std::byte*>(at), kHeaderBytes});
        if (!h.ok() || h.value.format != Format::Text) return false;
        p_ = at + kHeaderBytes;
        return true;
    }

    // After an object's '{': skips its content, nested objects included, and
    // the closing '}'. `depth` is the nesting level of the object skipped.
    Error skipBody(unsigned depth) noexcept {
        unsigned level = 1;
        while (p_ != end_) {
            // Runs of bytes that are none of the marks below are passed whole.
            if (std::size_t(end_ - p_) >= kScanBytes) {
                const std::uint64_t marks = StructureMask(p_);
                if (marks == 0) {
                    p_ += kScanBytes;
                    continue;
                }
                p_ += std::countr_zero(marks);
            }
            const char c = *p_;
            if (c == '"') {
                const void* q = std::memchr(p_ + 1, '"', std::size_t(end_ - p_ - 1));
                if (!q) return MakeError(Code::Truncated, offset(), "string without its closing quote");
                p_ = static_cast<const char*>(q) + 1;
                continue;
            }
            if (IsCommentStart()) {
                skipLine();
                continue;
            }
            ++p_;
            if (c == '{') {
                if (depth + level >= kMaxDepth) return MakeError(Code::TooDeep, offset() - 1, "objects nested too deeply");
                ++level;
            } else if (c == '}') {
                if (--level == 0) return {};
            }
        }
        return MakeError(Code::Truncated, offset(), "data ends inside an object");
    }

    // After the template keyword: name { <GUID> members [restriction] }
    Error readTemplate(Template& t) noexcept {
        Token tok;
        if (Error e = next(tok); Failed(e)) return e;
        if (tok.kind != Tok::Name) return MakeError(Code::Syntax, tok.offset, "template without a name");
        try {
            t.name.assign(tok.text);
            if (Error e = expect(Tok::LBrace, "expected '{' after the template name"); Failed(e)) return e;
            if (Error e = next(tok); Failed(e)) return e;
            if (tok.kind != Tok::Guid) return MakeError(Code::Syntax, tok.offset, "template without a GUID");
            t.guid.assign(tok.text);
            for (;;) {
                skipSeparators();
                if (p_ == end_) return MakeError(Code::Truncated, offset(), "data ends inside a template");
                if (*p_ == '}') {
                    ++p_;
                    return {};
                }
                if (*p_ == '[') {
                    if (Error e = readRestriction(t); Failed(e)) return e;
                    continue;
                }
                TemplateMember m;
                if (Error e = next(tok); Failed(e)) return e;
                if (tok.kind != Tok::Name) return MakeError(Code::Syntax, tok.offset, "expected a template member");
                bool array = tok.text == "array";
                if (array) {
                    if (Error e = next(tok); Failed(e)) return e;
                    if (tok.kind != Tok::Name) return MakeError(Code::Syntax, tok.offset, "expected an array type");
                }
                m.type.assign(tok.text);
                if (Error e = next(tok); Failed(e)) return e;
                if (tok.kind != Tok::Name) return MakeError(Code::Syntax, tok.offset, "expected a member name");
                m.name.assign(tok.text);
                while (array) {
                    skipSpace();
                    if (p_ == end_ || *p_ != '[') break;
                    ++p_;
                    skipSpace();
                    const char* s = p_;
                    while (p_ != end_ && (IsNameChar(*p_))) ++p_;
                    if (s == p_) return MakeError(Code::Syntax, offset(), "expected an array dimension");
                    m.dims.emplace_back(s, std::size_t(p_ - s));
                    skipSpace();
                    if (p_ == end_ || *p_ != ']') return MakeError(Code::Syntax, offset(), "expected ']'");
                    ++p_;
                }
                if (array && m.dims.empty()) return MakeError(Code::Syntax, offset(), "array without a dimension");
                t.members.push_back(std::move(m));
            }
        } catch (...) {
            return MakeError(Code::NoMemory, offset(), "no memory for a template");
        }
    }

private:
    static bool IsDigit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }
    static bool IsAlpha(char c) noexcept { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
    static bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    static bool IsNameStart(char c) noexcept { return IsAlpha(c) || c == '_'; }
    static bool IsNameChar(char c) noexcept { return IsAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.'; }

    // "//" or "#" starts a comment, except the '#' of "1.#IND".
    bool IsCommentStart() const noexcept {
        if (*p_ == '#') return p_ == begin_ || p_[-1] != '.';
        return *p_ == '/' && p_ + 1 != end_ && p_[1] == '/';
    }
    void skipLine() noexcept {
        const void* q = std::memchr(p_, '\n', std::size_t(end_ - p_));
        p_ = q ? static_cast<const char*>(q) + 1 : end_;
    }
    void skipSpace() noexcept {
        while (p_ != end_) {
            if (IsSpace(*p_)) ++p_;
            else if (IsCommentStart()) skipLine();
            else break;
        }
    }
    // --- Numbers from classified blocks ----------------------------------------
    //
    // kScanBytes are classified at once, and every value that starts and ends
    // inside them is found from the masks alone: where it starts, how long it
    // is, and that only separators lie before it. So finding the next value
    // does not wait on converting the last one. The last block's classes
    // serve again while reading stays inside it (its bytes, and so their
    // classes, have not changed). Forms U32At and FloatAt do not cover
    // (comments, '+', long or exponent numbers, NaN text) and the last
    // kFastBytes of a body go byte by byte.

    // The n bytes at q (c: their classes from q on; n < kScanBytes) as up to
    // eight digits. False, v untouched, for any other form.
    static bool U32At(const char* q, const Classes& c, unsigned n, std::uint32_t& v) noexcept {
        const std::uint64_t span = (std::uint64_t(1) << n) - 1;
        if ((n > 8) | ((c.digit & span) != span)) return false;
        // (Counts and small indices have one digit, most indices up to four.)
        v = n == 1 ? std::uint32_t(q[0] - '0') : n <= 4 ? Digits4(q, n) : Digits(q, n);
        return true;
    }

    // The same for [-]digits[.digits] with at most eight digits on each side,
    // converted exactly as ParseFloat would (the checks are combined, so that
    // only the rare odd form branches).
    static bool FloatAt(const char* q, const Classes& c, unsigned n, float& v) noexcept {
        const std::uint64_t span = (std::uint64_t(1) << n) - 1;
        const unsigned negative = c.minus & 1;
        const std::uint64_t dots = c.dot & span;
        const unsigned point = unsigned(std::countr_zero(dots | (std::uint64_t(1) << n)));  // n without a '.'
        const unsigned whole = point - negative;
        const unsigned fraction = n - point - (dots != 0);
        // One leading '-' at most, one '.' at most, a digit somewhere.
        const bool odd = ((c.minus & span) != negative) | ((dots & (dots - 1)) != 0) | (whole > 8) | (fraction > 8) |
                         (whole + fraction == 0);
        if (odd) return false;
        // (Most writers give one digit before the point.)
        const std::uint32_t head = whole == 1 ? std::uint32_t(q[negative] - '0') : DigitsOrZero(q + negative, whole);
        const std::uint64_t mantissa = std::uint64_t(head) * kPow10Int[fraction] + DigitsOrZero(q + point + 1, fraction);
        // mantissa x 10^-fraction by one multiplication in double: the factor
        // and the product are each rounded once, so the result lies within
        // two units in the last place of the exact value. Rounding it to float
        // then gives the correctly rounded float, as ParseFloat does, unless a
        // point halfway between two floats lies that near (the low 29 bits
        // near 1000...0); those few, and mantissas not exact in double, go the
        // exact way. Every nonzero value here is at least 1e-8, within float
        // range.
        const double d = double(mantissa) * kPow10Inverse[fraction];
        const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & ((std::uint64_t(1) << 29) - 1);
        if ((mantissa > (std::uint64_t(1) << 53)) | (low - ((std::uint64_t(1) << 28) - 8) <= 16)) return false;
        v = std::bit_cast<float>(std::bit_cast<std::uint32_t>(float(d)) | std::uint32_t(negative) << 31);
        return true;
    }

    // Up to n values from classified blocks through `value`, stopping before
    // the first one they do not cover. The count taken; p_ is after the last.
    template <class T, class Value>
    std::size_t takeValues(T* out, std::size_t n, Value&& value) noexcept {
        const char* p = p_;
        std::size_t i = 0;
        while (i < n && std::size_t(end_ - p) >= kFastBytes) {
            if (!block_ || p < block_ || p >= block_ + kScanBytes) {
                block_ = p;
                classes_ = Classify(p);
            }
            const unsigned limit = unsigned(kScanBytes - std::size_t(p - block_));
            const Classes c = classes_.from(unsigned(p - block_));
            const std::uint64_t number = c.digit | c.dot | c.minus;
            // The first byte that is neither; the bytes past the block count
            // as such, so stop <= limit.
            const unsigned stop = unsigned(std::countr_zero(~(c.separator | number)));
            std::uint64_t starts = number & ~(number << 1);
            unsigned done = 0;  // bytes of p taken
            bool more = false;  // p is set for the next block
            for (;;) {
                if (starts == 0) {
                    // Separators to the block's end, or something else after them.
                    if (stop == limit) {
                        p = block_ + kScanBytes;
                        more = true;
                    }
                    break;
                }
                const unsigned b = unsigned(std::countr_zero(starts));
                const unsigned len = RunFrom(number, b);
                if (stop < b) break;
                if (b + len >= limit) {
                    // It may go on past the block: classify from its start,
                    // unless it started the block (far too long a number).
                    if (b > 0 || p != block_) {
                        p += b;
                        block_ = nullptr;
                        more = true;
                    }
                    break;
                }
                if (stop == b + len || !value(p + b, c.from(b), len, out[i])) break;
                done = b + len;
                if (++i == n) break;
                starts &= starts - 1;
            }
            if (!more) {
                p += done;
                break;
            }
        }
        p_ = p;
        return i;
    }

    // n values from blocks through `value` where it applies, else one at a
    // time through the slow one.
    template <class T, class Value, class Slow>
    Error readValues(T* out, std::size_t n, Value&& value, Slow&& slow) noexcept {
        std::size_t i = 0;
        while (i < n) {
            if constexpr (kHaveScan) {
                i += takeValues(out + i, n - i, value);
                if (i == n) break;
            }
            if (Error e = slow(out[i]); Failed(e)) return e;
            ++i;
        }
        return {};
    }

    void skipSeparators() noexcept {
        while (p_ != end_) {
            if (kHaveScan && std::size_t(end_ - p_) >= kScanBytes) {
                const unsigned run = RunFrom(Classify(p_).separator, 0);
                p_ += run;
                if (run == kScanBytes) continue;
            } else if (const char c = *p_; IsSpace(c) || c == ',' || c == ';') {
                ++p_;
                continue;
            }
            if (!IsCommentStart()) return;
            skipLine();
        }
    }

    Error expect(Tok kind, const char* text) noexcept {
        Token t;
        if (Error e = next(t); Failed(e)) return e;
        if (t.kind != kind) return MakeError(t.kind == Tok::End ? Code::Truncated : Code::Syntax, t.offset, text);
        return {};
    }

    Error readGuid(Token& t) noexcept {
        const char* s = ++p_;
        // The longest GUID text is 36 characters; allow a little space.
        while (p_ != end_ && *p_ != '>' && p_ - s < 64) ++p_;
        if (p_ == end_) return MakeError(Code::Truncated, offset(), "GUID without its '>'");
        if (*p_ != '>') return MakeError(Code::Syntax, offset(), "GUID too long");
        t.kind = Tok::Guid;
        t.text = std::string_view(s, std::size_t(p_ - s));
        ++p_;
        return {};
    }

    // [...] (open), or [Name <GUID>, Name] (restricted).
    Error readRestriction(Template& t) {
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == '.') {
            while (p_ != end_ && *p_ == '.') ++p_;
            skipSpace();
            if (p_ == end_ || *p_ != ']') return MakeError(Code::Syntax, offset(), "expected ']' after '...'");
            ++p_;
            t.restriction = Template::Restriction::Open;
            return {};
        }
        t.restriction = Template::Restriction::Restricted;
        for (;;) {
            Token tok;
            if (Error e = next(tok); Failed(e)) return e;
            if (tok.kind == Tok::Name) {
                t.allowed.emplace_back(tok.text);
            } else if (tok.kind == Tok::Guid) {
                // A GUID names the restriction's template; the name suffices.
            } else if (tok.kind == Tok::Other && p_[-1] == ']') {
                return {};
            } else {
                return MakeError(tok.kind == Tok::End ? Code::Truncated : Code::Syntax, tok.offset,
                                 "bad template restriction");
            }
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::uint64_t base_;
    const char* block_ = nullptr;  // where classes_ were taken (kScanBytes from there), or null
    Classes classes_;
};

}  // namespace xfile::detail
