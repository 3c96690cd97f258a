// The surfaceless window: which pictures ask llvmpipe to draw on the calling
// thread, and that the first window sets LP_NUM_THREADS so (or leaves the
// user's value) and still gives a working window. The GL driver starts once
// a process, so each real case runs in a child process of its own.
#include "offscreen/offscreen.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using offscreen::TOffscreenWindow;

TEST(RasterThreads, PicturesUpTo512By512DrawOnTheCallingThreadLargerOnesKeepTheDefault) {
    const struct {
        int width, height;
        const char* threads;
    } cases[] = {{1, 1, "0"},       {128, 128, "0"},   {256, 256, "0"},         {512, 512, "0"},
                 {1024, 256, "0"},  {513, 512, nullptr}, {1024, 1024, nullptr}, {8192, 8192, nullptr},
                 {0, 256, nullptr}, {256, -1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const char* got = TOffscreenWindow::RasterThreads(c.width, c.height);
        if (!c.threads)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.threads);
    }
}

// Exit codes of a child: 0 as expected, 1 LP_NUM_THREADS wrong, 2 the window
// does not read back its opaque black, 3 no surfaceless GL here.
constexpr int kNoGl = 3;

[[noreturn]] void FirstWindow(const char* userThreads, int width, int height, const char* expected) {
    if (userThreads)
        setenv("LP_NUM_THREADS", userThreads, 1);
    else
        unsetenv("LP_NUM_THREADS");
    std::string error;
    auto window = TOffscreenWindow::Create(width, height, error);
    if (!window) std::_Exit(kNoGl);
    const char* now = std::getenv("LP_NUM_THREADS");
    if (expected ? !now || std::strcmp(now, expected) != 0 : now != nullptr) std::_Exit(1);
    std::vector<std::uint32_t> pixels;
    if (!window->ReadPixels(pixels) || pixels.size() != std::size_t(width) * std::size_t(height) ||
        pixels.front() != 0xFF000000u || pixels.back() != 0xFF000000u)
        std::_Exit(2);
    window.reset();
    std::_Exit(0);
}

// The exit code of FirstWindow(...) run in a forked child, or -1. The parent
// never starts the GL driver, so each child starts it afresh.
int InChild(const char* userThreads, int width, int height, const char* expected) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) FirstWindow(userThreads, width, height, expected);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FirstWindowThreads, SetsLpNumThreadsForSmallPicturesOnlyAndKeepsTheUsersValue) {
    const struct {
        const char* name;
        const char* userThreads;
        int side;
        const char* expected;
    } cases[] = {{"small picture", nullptr, 256, "0"},
                 {"large picture", nullptr, 1024, nullptr},
                 {"the user's setting", "3", 256, "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = InChild(c.userThreads, c.side, c.side, c.expected);
        if (code == kNoGl) GTEST_SKIP() << "no surfaceless OpenGL 3.3 context on this machine";
        EXPECT_EQ(code, 0) << "1: LP_NUM_THREADS wrong, 2: the window reads back wrong";
    }
}

}  // namespace
