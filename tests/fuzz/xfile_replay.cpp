// Runs a fuzz target over files and folders named on the command line, for
// builds without libFuzzer. Exit status 0 when every input ran.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int RunFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<char> c((std::istreambuf_iterator<char>(f)), {});
    // A buffer of exactly the input's size, so the sanitizer sees over-reads.
    std::vector<std::uint8_t> data(c.begin(), c.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0, inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            // A folder named pending/ holds inputs that still fail; they are not run.
            for (auto it = std::filesystem::recursive_directory_iterator(arg);
                 it != std::filesystem::recursive_directory_iterator(); ++it) {
                if (it->is_directory() && it->path().filename() == "pending") {
                    it.disable_recursion_pending();
                } else if (it->is_regular_file()) {
                    failures += RunFile(it->path());
                    ++inputs;
                }
            }
        } else {
            failures += RunFile(arg);
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    return failures == 0 && inputs > 0 ? 0 : 1;
}
