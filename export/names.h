// Names from a file as UTF-8: every name Tolvane writes for another program
// (glTF, JSON) goes through here, so what it writes is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The name as UTF-8, by one rule:
//   1. bytes that are valid UTF-8 (shortest forms, no surrogates, at most
//      U+10FFFF) stay as they are;
//   2. otherwise, when the whole name decodes as Shift-JIS (code page 932,
//      glibc iconv "CP932") to no private-use character (the code page's
//      user-defined area, which Latin-1 letters such as o-umlaut followed
//      by a letter fall into), its decoding;
//   3. otherwise Latin-1: each byte the code point of its value.
// Never throws (out of memory aside, as any std::string); the result is
// always valid UTF-8. Needs glibc's gconv modules for rule 2 at run time;
// without them rule 3 still applies.
std::string NameToUtf8(std::string_view raw);

// True when `bytes` are valid UTF-8 in the strict sense of rule 1.
bool IsValidUtf8(std::string_view bytes);

}  // namespace tolvane
