// What the parser asks of a body's lexer (text or binary). Both lexers work
// on [begin, end) of one buffer and never read outside it.
//
//   Error next(Token&)            the next structural token (separators skipped)
//   Mark mark(); rewind(Mark)     look ahead without consuming
//   Error readU32 / readFloat / readString   one value of a member
//   Error readU32s / readFloats   n values into a caller's array
//   Error skipBody(depth)         after a '{': up to and past its '}'
//   Error skipValue()             after Tok::Value: past that value
//   bool skipTextHeader(Token)    after the name "xof": past a whole text
//                                 header there, if one is (text bodies only)
//   Error readTemplate(Template&) after the template keyword
//   std::size_t remaining()       bytes left, for count checks
//   kMinValueBytes                bytes the smallest value takes, so a count n
//                                 is plausible only if n <= remaining() / it
#pragma once

#include "xfile.h"

#include <string_view>

namespace xfile::detail {

enum class Tok : std::uint8_t {
    End,       // no more data
    Name,      // an identifier (text: also names with '-' or '.')
    LBrace,
    RBrace,
    Guid,      // a GUID (see Token::text)
    Template,  // the template keyword
    Value,     // a number, list or string where a structural token was expected
    Other,     // any other punctuation
};

struct Token {
    Tok kind = Tok::End;
    // Name: the name. Guid: from the text lexer the characters between '<'
    // and '>', unchecked; from the binary lexer the 16 raw bytes of the GUID
    // record (not text). Empty for the other kinds.
    std::string_view text;
    std::uint64_t offset = 0;
};

inline bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

inline Error MakeError(Code code, std::uint64_t offset, const char* text) noexcept {
    return Error{code, offset, text};
}

inline bool Failed(const Error& e) noexcept { return e.code != Code::Ok; }

}  // namespace xfile::detail
