// The 16-byte header and the MSZIP container of compressed files.
#include "xfile.h"

#include "deflate_headers.h"
#include "../util/threads.h"

#include <isa-l/igzip_lib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace xfile {
namespace {

inline bool Is(std::span<const std::byte> s, std::size_t at, const char (&text)[5]) noexcept {
    return std::memcmp(s.data() + at, text, 4) == 0;
}

inline std::uint32_t U16(const std::byte* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

inline std::uint32_t U32(const std::byte* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian host (x86-64)
}

// A block is at least its two sizes, the "CK" signature and one byte of
// deflate data; so a file cannot hold more blocks than its bytes / this.
constexpr std::size_t kMinBlockBytes = 7;

}  // namespace

const char* CodeName(Code code) noexcept {
    switch (code) {
    case Code::Ok: return "ok";
    case Code::BadHeader: return "bad header";
    case Code::Truncated: return "truncated";
    case Code::Syntax: return "syntax error";
    case Code::BadNumber: return "bad number";
    case Code::OutOfRange: return "index out of range";
    case Code::TooLarge: return "too large";
    case Code::TooDeep: return "nested too deeply";
    case Code::MissingReference: return "missing reference";
    case Code::BadCompression: return "bad compressed data";
    case Code::NoMemory: return "out of memory";
    }
    return "?";
}

Result<Header> ReadHeader(std::span<const std::byte> file) noexcept {
    Result<Header> r;
    auto fail = [&](Code code, std::uint64_t at, const char* text) {
        r.error = {code, at, text};
        return r;
    };
    if (file.size() < kHeaderBytes) return fail(Code::Truncated, file.size(), "file shorter than its header");
    if (!Is(file, 0, "xof ")) return fail(Code::BadHeader, 0, "not an .X file (no \"xof \")");
    auto digit = [&](std::size_t at) { return unsigned(file[at]) - unsigned('0'); };
    for (std::size_t i = 4; i < 8; ++i)
        if (digit(i) > 9) return fail(Code::BadHeader, i, "version is not four digits");
    r.value.major = digit(4) * 10 + digit(5);
    r.value.minor = digit(6) * 10 + digit(7);
    if (r.value.major != 3) return fail(Code::BadHeader, 4, "unsupported version");
    if (Is(file, 8, "txt ")) r.value.format = Format::Text;
    else if (Is(file, 8, "bin ")) r.value.format = Format::Binary;
    else if (Is(file, 8, "tzip")) r.value.format = Format::TextZip;
    else if (Is(file, 8, "bzip")) r.value.format = Format::BinaryZip;
    else return fail(Code::BadHeader, 8, "unknown format");
    if (Is(file, 12, "0032")) r.value.floatBits = 32;
    else if (Is(file, 12, "0064")) r.value.floatBits = 64;
    else return fail(Code::BadHeader, 12, "float size is neither 0032 nor 0064");
    return r;
}

Result<util::LargeVector<std::byte>> Inflate(std::span<const std::byte> file) noexcept {
    Result<util::LargeVector<std::byte>> r;
    auto fail = [&](Code code, std::uint64_t at, const char* text) {
        r.error = {code, at, text};
        r.value.clear();
        r.value.shrink_to_fit();
        return std::move(r);
    };
    if (file.size() < kHeaderBytes + 4) return fail(Code::Truncated, file.size(), "no decompressed size");
    const std::byte* p = file.data() + kHeaderBytes;
    const std::byte* end = file.data() + file.size();
    const std::uint32_t total = U32(p);
    p += 4;
    if (total < kHeaderBytes) return fail(Code::BadCompression, kHeaderBytes, "decompressed size below the header's");
    const std::uint64_t want = std::uint64_t(total) - kHeaderBytes;
    if (want > kMaxInflatedBytes) return fail(Code::TooLarge, kHeaderBytes, "decompressed size beyond the cap");
    const std::uint64_t maxBlocks = std::uint64_t(end - p) / kMinBlockBytes;
    if (want > maxBlocks * kMaxBlockBytes)
        return fail(Code::TooLarge, kHeaderBytes, "decompressed size beyond what the blocks can hold");
    try {
        r.value.resize(want);
    } catch (const std::bad_alloc&) {
        return fail(Code::NoMemory, kHeaderBytes, "no memory for the decompressed body");
    }
    util::Prefault(r.value.data(), r.value.size());

    // The inflater's state holds its tables and a 64 KiB window: too big
    // for the stack of a loader thread.
    std::unique_ptr<inflate_state> inf(new (std::nothrow) inflate_state);
    if (!inf) return fail(Code::NoMemory, 0, "inflater did not start");
    isal_inflate_init(inf.get());

    // The blocks are inflated in turn while their headers are checked
    // against the strict rule (see deflate_headers.h), on a second core for
    // a large file. The first error is the earlier of the two: a block the
    // rule refuses is reported as one that does not inflate, unless its own
    // framing is at fault first.
    struct Fault {
        std::uint64_t block = ~std::uint64_t(0);  // none
        Error error;
        bool framing = false;  // found before the block's deflate data was read
    } fault;
    std::atomic<std::uint64_t> lastBlock{~std::uint64_t(0)};  // the checker need not look beyond it
    auto inflateAll = [&]() noexcept {
        std::byte* out = r.value.data();
        const std::byte* q = p;
        std::uint64_t produced = 0;
        std::uint64_t prevStart = 0;  // previous block's output: the next block's dictionary
        for (std::uint64_t k = 0; produced < want; ++k) {
            const std::uint64_t at = std::uint64_t(q - file.data());
            auto stop = [&](Code code, std::uint64_t where, const char* text, bool framing) {
                fault = {k, {code, where, text}, framing};
                lastBlock.store(k, std::memory_order_relaxed);
            };
            if (end - q < 4) return stop(Code::Truncated, at, "block header cut short", true);
            const std::uint32_t usize = U16(q);
            const std::uint32_t csize = U16(q + 2);
            q += 4;
            if (usize == 0 || usize > kMaxBlockBytes) return stop(Code::BadCompression, at, "block size out of range", true);
            if (usize > want - produced) return stop(Code::BadCompression, at, "block larger than the declared size", true);
            if (csize < 3) return stop(Code::BadCompression, at, "compressed block too small", true);
            if (std::size_t(end - q) < csize) return stop(Code::Truncated, at, "compressed block cut short", true);
            if (q[0] != std::byte{'C'} || q[1] != std::byte{'K'})
                return stop(Code::BadCompression, at + 4, "no CK signature", true);

            // Each block is a whole raw deflate stream of its own.
            isal_inflate_reset(inf.get());
            if (produced > 0 && isal_inflate_set_dict(inf.get(), reinterpret_cast<std::uint8_t*>(out + prevStart),
                                                      static_cast<std::uint32_t>(produced - prevStart)) != COMP_OK)
                return stop(Code::BadCompression, at, "dictionary refused", false);
            inf->next_in = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(q + 2));
            inf->avail_in = csize - 2;
            inf->next_out = reinterpret_cast<std::uint8_t*>(out + produced);
            inf->avail_out = usize;
            // One call runs to the stream's end, an error, or the end of the
            // input or of the block's room; another call only when it stopped
            // short of all of these.
            int rc = ISAL_DECOMP_OK;
            for (;;) {
                const std::uint32_t inBefore = inf->avail_in, outBefore = inf->avail_out;
                rc = isal_inflate(inf.get());
                if (rc != ISAL_DECOMP_OK || inf->block_state == ISAL_BLOCK_FINISH) break;
                if (inf->avail_in == inBefore && inf->avail_out == outBefore) break;
            }
            if (rc != ISAL_DECOMP_OK || inf->block_state != ISAL_BLOCK_FINISH)
                return stop(Code::BadCompression, at, "block does not inflate to its size", false);
            if (inf->avail_out != 0) return stop(Code::BadCompression, at, "block inflates to less than its size", false);
            // The inflater reads ahead a word at a time: whole bytes still in
            // its bit buffer were not part of the stream.
            const std::uint32_t unread =
                inf->avail_in + std::uint32_t(inf->read_in_length > 0 ? inf->read_in_length / 8 : 0);
            if (unread != 0) return stop(Code::BadCompression, at, "bytes left over in a block", false);
            prevStart = produced;
            produced += usize;
            q += csize;
        }
    };
    // The first block whose headers the strict rule refuses, among those the
    // inflater reaches (the same walk over the framing, without its errors).
    std::uint64_t refused = ~std::uint64_t(0);
    auto checkAll = [&]() noexcept {
        const std::byte* q = p;
        std::uint64_t produced = 0;
        for (std::uint64_t k = 0; produced < want && k <= lastBlock.load(std::memory_order_relaxed); ++k) {
            if (end - q < 4) return;
            const std::uint32_t usize = U16(q);
            const std::uint32_t csize = U16(q + 2);
            q += 4;
            if (usize == 0 || usize > kMaxBlockBytes || usize > want - produced || csize < 3 ||
                std::size_t(end - q) < csize)
                return;
            if (!detail::DeflateHeadersValid(reinterpret_cast<const std::uint8_t*>(q + 2), csize - 2)) {
                refused = k;
                return;
            }
            produced += usize;
            q += csize;
        }
    };
    if (std::size_t(end - p) >= util::kParallelCheckBytes && util::HaveSecondCore()) {
        util::RunInTwo(inflateAll, checkAll);
    } else {
        inflateAll();
        checkAll();
    }
    if (refused != ~std::uint64_t(0) && (refused < fault.block || (refused == fault.block && !fault.framing))) {
        const std::byte* q = p;  // the refused block's offset
        for (std::uint64_t k = 0; k < refused; ++k) q += 4 + U16(q + 2);
        return fail(Code::BadCompression, std::uint64_t(q - file.data()), "block does not inflate to its size");
    }
    if (fault.block != ~std::uint64_t(0)) return fail(fault.error.code, fault.error.offset, fault.error.text);
    return r;
}

}  // namespace xfile
