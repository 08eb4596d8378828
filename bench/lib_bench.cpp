// The library's rows of the benchmark: codes a file's bytes in memory with the buffer calls
// (c, d) or with the resumable coder fed 64 KiB pieces and drained through a 64 KiB buffer
// (cs, ds), and prints the seconds the coding took, so that beside the program's run on the
// same file the cost of the file handling (temporary file, fsync, rename) shows on its own, and
// beside the buffer call the cost of stepping. Reading the input and writing the result (for the
// benchmark's checks) are not timed.
//   lib_bench text|binary|native c|d|cs|ds INPUT OUTPUT
#include <narvo/narvo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

// The stepped coder drains into memory of the caller's: it sets aside the room the buffer
// calls set aside for their result, with the same large-page advice, so that the two rows
// differ in the coding alone.
#include "lib/library_calls.h"
#include "lib/output_memory.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lib_bench text|binary|native c|d|cs|ds INPUT OUTPUT\n");
        return 2;
    }
    narvo::Options options;
    if (std::strcmp(argv[1], "binary") == 0) options.mode = narvo::Mode::hostBinary;
    if (std::strcmp(argv[1], "native") == 0) options.mode = narvo::Mode::native;
    const bool compressing = argv[2][0] == 'c';
    const bool stepped = argv[2][0] != 0 && argv[2][1] == 's';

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
        narvo::Result result = stepped       ? narvo::Result{}
                               : compressing ? narvo::compress(input, options)
                                             : narvo::decompress(input, options);
        if (stepped) {
            // The same room as the buffer call sets aside, so that only the coding differs.
            const std::size_t size = input.size();
            const narvo::Direction direction =
                compressing ? narvo::Direction::compress : narvo::Direction::decompress;
            result.bytes.reserve(narvo::expectedResultSize(size, direction, options));
            narvo::adviseLargeOutput(result.bytes.data(), result.bytes.capacity());
            narvo::Coder coder(direction, options);
            constexpr std::size_t kPiece = 65536;
            std::vector<std::uint8_t> room(kPiece);
            narvo::InBuffer in{input.data(), 0, 0};
            for (;;) {
                if (in.pos == in.size) in.size = std::min(input.size(), in.size + kPiece);
                narvo::OutBuffer out{room.data(), room.size(), 0};
                const narvo::Status status = coder.step(in, out, in.size == input.size());
                result.bytes.insert(result.bytes.end(), room.data(), room.data() + out.pos);
                if (status == narvo::Status::done) break;
            }
            const narvo::HeaderPatch& patch = coder.headerPatch();
            std::copy_n(patch.bytes.data(), patch.size,
                        result.bytes.data() + static_cast<std::ptrdiff_t>(patch.offset));
        }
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
