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

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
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
        std::string folder = tolvane::win::ExecutableFolder();
        if (file.empty() || folder.empty()) return nullptr;
        for (const std::string& dir : {folder, folder + "../lib/tolvane/"}) {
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
