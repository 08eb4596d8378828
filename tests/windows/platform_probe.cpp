// A Windows probe of the platform layer's clean-up for the Wine test table: it creates and
// notes a temporary file in the directory it is given, as a run does, writes to it and then
// faults. The handler of the last resort must have removed the file when the process is gone.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows/windows_calls.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    narvo::platform::removeTemporaryOnInterrupts();
    const std::string name = std::string(argv[1]) + "\\00000001.$$$";
    std::FILE* stream = nullptr;
    {
        narvo::windows::InterruptBlock block;
        if (narvo::windows::createTemporary(name, stream) != narvo::windows::CreateResult::created)
            return 3;
        narvo::windows::noteTemporaryFile(name);
    }
    if (std::fwrite("partial output", 1, 14, stream) != 14) return 4;
    std::fflush(stream);
    // A fault in the middle of the run.
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
