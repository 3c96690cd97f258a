/*
 * Fills a GlApi by resolving each function in the required and optional lists through the
 * surface's GetProcAddress. Load stops at the first required function that is absent and names it;
 * optional ones may stay null.
 */
#include "gl_api.h"

#include <cstring>

#include "win/hwnd.h"

namespace d3d8 {

namespace {

template <class F>
F Lookup(ISurface& surface, const char* name) {
    void* p = surface.GetProcAddress(name);
    F f = nullptr;
    static_assert(sizeof(f) == sizeof(p));
    // memcpy moves the address into the function pointer type without a direct cast between object
    // and function pointers.
    std::memcpy(&f, &p, sizeof(f));
    return f;
}

}  // namespace

bool GlApi::Load(ISurface& surface, const char** missing) {
// Each name gets a "gl" prefix, so GetString is looked up as "glGetString".
#define TOLVANE_GL_LOAD_REQUIRED(type, name)                 \
    name = Lookup<type>(surface, "gl" #name);                \
    if (!name) {                                             \
        if (missing) *missing = "gl" #name;                  \
        return false;                                        \
    }
    TOLVANE_GL_REQUIRED(TOLVANE_GL_LOAD_REQUIRED)
#undef TOLVANE_GL_LOAD_REQUIRED
#define TOLVANE_GL_LOAD_OPTIONAL(type, name) name = Lookup<type>(surface, "gl" #name);
    TOLVANE_GL_OPTIONAL(TOLVANE_GL_LOAD_OPTIONAL)
#undef TOLVANE_GL_LOAD_OPTIONAL
    return true;
}

}  // namespace d3d8
