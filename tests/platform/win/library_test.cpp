/*
 * Checks how the Windows library calls map onto shared objects. LibraryFileName turns a DLL name
 * into a lowercase lib*.so name, and LoadLibraryA searches only the executable's folder and then
 * ../lib/tolvane. Handles from LoadLibraryA and GetModuleHandleA are then checked against
 * GetProcAddress and FreeLibrary. Each probe library is a copy of probe_library.cpp, and the value
 * TolvaneProbe returns shows which copy was loaded. Loads and frees are counted per library, so
 * each test frees what it loads.
 */
#include "win/library.h"
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using ProbeFn = int (*)();

// The rows pin down the rule: drop a trailing .dll in any case, lowercase the rest and wrap it in
// lib and .so, which also covers names without .dll. An empty name, or one with / or \, maps to
// the empty string. For example "Foo.Bar.dll" keeps its inner dot: foo.bar becomes libfoo.bar.so.
TEST(Library, WindowsNamesMapToSharedObjectNames) {
    const struct {
        const char* name;
        const char* file;
    } table[] = {
        {"D3d8.dll", "libd3d8.so"},
        {"DInput8.dll", "libdinput8.so"},
        {"DINPUT8.DLL", "libdinput8.so"},
        {"d3d8", "libd3d8.so"},
        {"Foo.Bar.dll", "libfoo.bar.so"},
        {"", ""},
        {"../bin/D3d8.dll", ""},
        {"sub\\D3d8.dll", ""},
        {"/usr/lib/libc.so.6", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tolvane::win::LibraryFileName(row.name), row.file);
    }
}

TEST(Library, ExecutableFolderEndsWithSlash) {
    std::string folder = tolvane::win::ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // A file that sits beside the test program shows the folder is the real one, not just any path
    // ending in /.
    EXPECT_TRUE(std::filesystem::exists(folder + "win_services_test"));
}

TEST(Library, LoadsFromTheExecutableFolderFirst) {
    HMODULE m = LoadLibraryA("TolvaneProbe.dll");
    ASSERT_NE(m, nullptr);
    auto probe = reinterpret_cast<ProbeFn>(GetProcAddress(m, "TolvaneProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 1) << "the copy beside the executable wins over ../lib/tolvane";
    EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Library, FallsBackToLibTolvaneBesideTheExecutable) {
    HMODULE m = LoadLibraryA("TolvaneProbeInstalled.dll");
    ASSERT_NE(m, nullptr);
    auto probe = reinterpret_cast<ProbeFn>(GetProcAddress(m, "TolvaneProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 3);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Library, LooksNowhereElse) {
    // A loadable library in the current directory is not found: only the two
    // folders count.
    namespace fs = std::filesystem;
    // The folder name carries the process id, so parallel runs do not share it.
    fs::path dir = fs::temp_directory_path() / ("tolvane-lib-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(tolvane::win::ExecutableFolder() + "libtolvaneprobe.so", dir / "libtolvanestray.so",
                  fs::copy_options::overwrite_existing);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    // The DLL form and a relative path to the .so both fail, although the file is in the current
    // directory.
    EXPECT_EQ(LoadLibraryA("TolvaneStray.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("./libtolvanestray.so"), nullptr);
    // The checks above are EXPECTs, not ASSERTs, so a failure still reaches these lines, which
    // restore the working directory before the folder is removed.
    fs::current_path(old);
    fs::remove_all(dir);
    EXPECT_EQ(LoadLibraryA("NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Library, BadHandlesAreRefused) {
    int notAModule = 0;
    // The address of a local int looks like a pointer but was never handed out by LoadLibraryA.
    HMODULE bogus = reinterpret_cast<HMODULE>(&notAModule);
    EXPECT_EQ(GetProcAddress(bogus, "TolvaneProbe"), nullptr);
    EXPECT_FALSE(FreeLibrary(bogus));
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "TolvaneProbe"), nullptr);

    HMODULE m = LoadLibraryA("TolvaneProbe.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(std::uintptr_t{1})), nullptr) << "ordinals are not supported";
    ASSERT_TRUE(FreeLibrary(m));
    // One load and one free bring the count to zero, so the handle is no longer accepted.
    EXPECT_FALSE(FreeLibrary(m)) << "a handle freed as often as loaded is dead";
}

TEST(Library, LoadCountsPairWithFrees) {
    HMODULE a = LoadLibraryA("TolvaneProbe.dll");
    HMODULE b = LoadLibraryA("tolvaneprobe.dll");
    ASSERT_NE(a, nullptr);
    // Names that differ only in case give the same handle, and the second load raises its count to
    // two.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_NE(GetProcAddress(b, "TolvaneProbe"), nullptr) << "still loaded once";
    EXPECT_TRUE(FreeLibrary(b));
}

TEST(Library, InstanceHandleIsStableAndNotNull) {
    HMODULE a = GetModuleHandleA(nullptr);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, GetModuleHandleA(nullptr));
    // The program's handle finds what the process exports.
    EXPECT_NE(GetProcAddress(a, "malloc"), nullptr);
    EXPECT_EQ(GetProcAddress(a, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ(GetModuleHandleA("D3d8.dll"), nullptr) << "only the program's own handle is known";
    EXPECT_FALSE(FreeLibrary(a)) << "the program's handle is not a loaded library";
}

}  // namespace
