// Shared helpers of the toolkit's window tests.
#pragma once

#include "modal_driver.h"
#include "toolkit/internal.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace toolkit_test {

// Handles messages until the condition holds (or a generous guard runs out,
// so a broken build fails instead of hanging; never a bound on speed).
// Returns the condition. A short guard only pumps before a check that
// nothing happened.
inline bool PumpUntil(const std::function<bool()>& done, int guardMs = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

inline QWidget* WidgetOf(vcl::TForm* form) { return form->impl()->Widget(); }

// Output of a shell command (first line), for xdotool.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    size_t nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
}

// Another X client with a window of its own: the "other application".
class OtherClient {
public:
    OtherClient() {
        pid_ = Shell("xmessage -geometry 200x60+700+600 -name tolvaneother 'another application' >/dev/null 2>&1 & echo $!");
        window_ = Shell("xdotool search --sync --classname tolvaneother | head -1");
    }
    ~OtherClient() {
        if (!pid_.empty()) Shell("kill " + pid_ + " 2>/dev/null");
    }
    bool ok() const { return !window_.empty(); }
    // Gives the other client the input focus (there is no window manager).
    void Focus() { Shell("xdotool windowfocus --sync " + window_ + " 2>/dev/null"); }

private:
    std::string pid_, window_;
};

inline void FocusWindow(QWidget* w) {
    Shell("xdotool windowfocus --sync " + std::to_string(w->winId()) + " 2>/dev/null");
}

}  // namespace toolkit_test
