#include "large.h"

#include <sys/mman.h>
#include <unistd.h>

namespace xfile {
namespace {

std::size_t MappedBytes(std::size_t bytes) noexcept {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateBlock(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) return ::operator new(bytes ? bytes : 1);
    void* p = ::mmap(nullptr, MappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, MappedBytes(bytes), MADV_HUGEPAGE);  // advice only: failure changes nothing
    return p;
}

void FreeBlock(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kLargeBlockBytes) ::operator delete(p);
    else ::munmap(p, MappedBytes(bytes));
}

}  // namespace xfile
