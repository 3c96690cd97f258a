// The block headers of a raw deflate stream, held to the strict rules.
//
// ISA-L inflates MSZIP blocks, but takes Huffman code sets that the strict
// rule (zlib's) refuses as incomplete: only a lone one-bit code may be
// incomplete, and a distance code may be empty. A stream passes when every
// block header it reaches, up to and including its final block's, keeps
// all the header rules:
//   - block type 0, 1 or 2; a stored block's length matches its complement;
//   - at most 286 literal/length and 30 distance codes;
//   - a complete code-length code; no repeat before the first length or
//     past the last; an end-of-block code;
//   - literal/length and distance codes neither over-subscribed nor
//     incomplete, beyond the exceptions above.
// To reach the next header, the symbols of a non-final block are walked
// without writing output. Any other fault (a bad symbol, a distance beyond
// the history, too much or too little output) is the inflater's to find.
// False also when the stream ends before its final block's header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xfile::detail {

bool DeflateHeadersValid(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace xfile::detail
