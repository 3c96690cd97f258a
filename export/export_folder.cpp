// ExportFolder: many files in one process, each as ExportFile writes it.
#include "export/gltf_export.h"
#include "export/workers.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>

namespace tolvane::gltf {
namespace {

// Each file's .glb in `folder`: its own name where no earlier file on the
// line has it, else NAME-2, NAME-3 ... skipping every file's own name, so a
// later file never loses its name to an earlier one's second.
std::vector<std::string> OutputNames(const std::vector<std::string>& xfiles, const std::string& folder) {
    // Stems only, so files in different folders with one stem, such as a/x.x and b/x.x, share the
    // name x.
    std::vector<std::string> stems;
    for (const std::string& x : xfiles) stems.push_back(std::filesystem::path(x).stem().string());
    const std::set<std::string> own(stems.begin(), stems.end());
    std::set<std::string> taken;
    std::vector<std::string> out;
    for (const std::string& stem : stems) {
        std::string name = stem;
        // For stems x, x, x-2: the first gets x; the second finds x taken, then x-2 is the third
        // file's own, so it gets x-3; the third keeps x-2.
        for (int n = 2; taken.count(name) || (name != stem && own.count(name)); ++n)
            name = stem + "-" + std::to_string(n);
        taken.insert(name);
        out.push_back(folder + "/" + name + ".glb");
    }
    return out;
}

}  // namespace

int ExportFolder(const std::vector<std::string>& xfiles, const std::string& folder, double ticksPerSecond) {
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<std::string> outs;
    try {
        // All names are chosen before any job starts, so an out-of-memory failure here leaves
        // nothing written.
        outs = OutputNames(xfiles, dir);
    } catch (const std::bad_alloc&) {
        std::fputs("tolvane: out of memory; nothing written\n", stderr);
        return 1;
    }
    const bool terminal = ::isatty(2) == 1;
    std::mutex printing;
    std::size_t done = 0, failed = 0;
    auto progress = [&] {
        std::fprintf(stderr, "\rtolvane: %zu of %zu files exported, %zu failed\x1b[K", done, xfiles.size(), failed);
        std::fflush(stderr);
    };
    if (terminal) progress();
    // The jobs share done, failed and stderr, so these change only under printing.
    RunJobs(xfiles.size(), [&](std::size_t i) {
        std::string messages;
        // Stays 1 when an allocation throws, so that file counts as failed.
        int status = 1;
        try {
            const std::string own = dir + "/" + std::filesystem::path(xfiles[i]).stem().string() + ".glb";
            if (outs[i] != own)
                messages = "tolvane: " + xfiles[i] + ": written as " + outs[i] + " (" + own +
                           " is an earlier file's on the line)\n";
            status = ExportFileTo(xfiles[i], outs[i], ticksPerSecond, xfiles, true, messages);
        } catch (const std::bad_alloc&) {
            messages = "tolvane: " + xfiles[i] + ": out of memory; nothing written\n";
        }
        std::lock_guard<std::mutex> lock(printing);
        ++done;
        failed += status != 0;
        // Clears the progress line first so a message does not run on after it; progress then
        // redraws it below.
        if (terminal && !messages.empty()) std::fputs("\r\x1b[K", stderr);
        std::fputs(messages.c_str(), stderr);
        if (terminal) progress();
    });
    if (terminal) std::fputs("\n", stderr);
    // Nonzero when any file failed, even if the others were written.
    return failed ? 1 : 0;
}

}  // namespace tolvane::gltf
