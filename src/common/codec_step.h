// What one call of a resumable codec did, and so what its caller does next.
#pragma once

namespace narvo {

enum class CodecStep {
    needsInput,  // every byte given was taken; more input, or the news that it has ended
    drain,       // output waits in the queue: take it before calling again
    ended        // the coding is complete; its output is all in the writer
};

}  // namespace narvo
