// What a console writes, captured in memory for the tests of the console and the progress line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace narvo::test {

struct Capture {
    Capture() : out(open_memstream(&data, &size)) {}
    ~Capture() {
        std::fclose(out);
        std::free(data);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string text() {
        std::fflush(out);
        return std::string(data, size);
    }
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out;
};

}  // namespace narvo::test
