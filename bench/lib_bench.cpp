// The library's row of the benchmark: codes a file's bytes in memory with the buffer calls and
// prints the seconds the coding took, so that beside the program's run on the same file the
// cost of the file handling (temporary file, fsync, rename) shows on its own. Reading the
// input and writing the result (for the benchmark's checks) are not timed.
//   lib_bench text|binary|native c|d INPUT OUTPUT
#include <narvo/narvo.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lib_bench text|binary|native c|d INPUT OUTPUT\n");
        return 2;
    }
    narvo::Options options;
    if (std::strcmp(argv[1], "binary") == 0) options.mode = narvo::Mode::hostBinary;
    if (std::strcmp(argv[1], "native") == 0) options.mode = narvo::Mode::native;
    const bool compressing = std::strcmp(argv[2], "c") == 0;

    std::ifstream in(argv[3], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> input(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!in) {
        std::fprintf(stderr, "lib_bench: cannot read %s\n", argv[3]);
        return 1;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const narvo::Result result =
            compressing ? narvo::compress(input, options) : narvo::decompress(input, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::ofstream out(argv[4], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.bytes.data()),
                  static_cast<std::streamsize>(result.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "lib_bench: cannot write %s\n", argv[4]);
            return 1;
        }
        std::printf("seconds %.6f\n", took.count());
    } catch (const narvo::Error& error) {
        std::fprintf(stderr, "lib_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
