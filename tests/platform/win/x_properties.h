// Test helper: a window's text property as the window manager reads it from
// the X server (xprop), e.g. _NET_WM_NAME, the title a window manager shows.
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

// The property's text, or "<none>" when the window does not have it.
inline std::string XTextProperty(unsigned long window, const char* name) {
    const std::string cmd = "xprop -id " + std::to_string(window) + " -notype " + name + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    // NAME = "text"
    const std::string prefix = std::string(name) + " = \"";
    if (out.compare(0, prefix.size(), prefix) != 0) return "<none>";
    std::string text = out.substr(prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '"')) text.pop_back();
    return text;
}

}  // namespace testing_support
