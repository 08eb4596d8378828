// The memory of whole-buffer results: how a large block set aside for a result is prepared
// before the coding writes into it.
#pragma once

#include <cstddef>

namespace narvo {

// Asks the system to back the block of capacity bytes at data with large pages where it can.
// A result of tens of megabytes otherwise costs one page fault for every 4 KiB that the
// coding first writes, a quarter of the time of decoding host text into it; with 2 MiB pages
// it costs one for every 512 of those. Only address space is affected: pages still come when
// written. A system without the advice leaves the block as it is.
void adviseLargeOutput(void* data, std::size_t capacity);

}  // namespace narvo
