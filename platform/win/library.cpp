// LoadLibraryA and friends on dlopen. A Windows library name maps to a
// shared-object file name and is looked for only beside the executable and in
// ../lib/tolvane beside it, so nothing from the system library path (or the
// current directory) is picked up by accident.
#include "library.h"
#include "win/winapi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace tolvane::win {

std::string LibraryFileName(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return {};
    if (name == "." || name == "..") return {};
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::string_view dll = ".dll";
    if (lower.size() > dll.size() && lower.compare(lower.size() - dll.size(), dll.size(), dll) == 0)
        lower.replace(lower.size() - dll.size(), dll.size(), ".so");
    else if (lower.find('.') == std::string::npos)
        lower += ".so";  // Windows appends ".dll" to a name without extension
    return "lib" + lower;
}

}  // namespace tolvane::win

namespace {

// Live handles from LoadLibraryA with their load counts: GetProcAddress and
// FreeLibrary accept only these (a foreign pointer never reaches dlsym/dlclose).
std::map<void*, int>& Loaded() {
    static std::map<void*, int> loaded;
    return loaded;
}

// Stands for the program itself; any stable, non-null value.
char instanceTag;

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name) return nullptr;
    try {
        std::string file = tolvane::win::LibraryFileName(name);
        if (file.empty()) return nullptr;
        for (const std::string& dir : tolvane::win::LibraryFolders()) {
            std::string path = dir + file;
            if (access(path.c_str(), F_OK) != 0) continue;
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) continue;
            ++Loaded()[handle];
            return reinterpret_cast<HMODULE>(handle);
        }
    } catch (...) {
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Names below 0x10000 are ordinals on Windows; we have none.
    if (!module || reinterpret_cast<std::uintptr_t>(name) < 0x10000u) return nullptr;
    void* handle = module;
    if (module == reinterpret_cast<HMODULE>(&instanceTag)) {
        handle = RTLD_DEFAULT;
    } else if (Loaded().find(handle) == Loaded().end()) {
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    auto it = Loaded().find(module);
    if (!module || it == Loaded().end()) return FALSE;
    if (--it->second == 0) Loaded().erase(it);
    return dlclose(module) == 0 ? TRUE : FALSE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return reinterpret_cast<HMODULE>(&instanceTag);
    return nullptr;  // only the program's own handle is known by this call
}

}  // extern "C"
