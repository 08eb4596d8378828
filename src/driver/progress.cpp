// The percentage on the progress line of a terminal.
#include "driver/progress.h"

#include <utility>

#include "driver/console.h"

namespace narvo {

std::string progressText(const std::string& label, unsigned percentage) {
    return label + " " + std::to_string(percentage) + "%";
}

// The first due time comes from calling clock_, so the class must keep declaring clock_ before
// nextShow_.
ProgressSource::ProgressSource(std::unique_ptr<ByteSource> source, Console& console,
                               std::string label, uint64_t total, ProgressClock clock)
    : source_(std::move(source)),
      console_(console),
      label_(std::move(label)),
      total_(total),
      clock_(std::move(clock)),
      nextShow_(clock_() + kProgressDelay) {}

size_t ProgressSource::read(uint8_t* data, size_t size) {
    const size_t n = source_->read(data, size);
    read_ += n;
    if (total_ == 0) return n;
    // A source that grew while it was read shows 100 % until it ends.
    const unsigned percentage =
        read_ >= total_ ? 100u : static_cast<unsigned>(read_ * 100 / total_);
    // With a total of 2000, 850 bytes read give 42. The initial 101 matches no percentage, so even
    // 0 counts as a change.
    if (percentage == shown_) return n;
    const auto now = clock_();
    // shown_ stays as it was here, so a change that comes too early is tried again at the next
    // read; if none follows, it is not shown.
    if (now < nextShow_) return n;
    console_.showProgress(progressText(label_, percentage));
    shown_ = percentage;
    // Counted from this display, not from the previous due time, so a slow read causes no burst of
    // updates.
    nextShow_ = now + kProgressInterval;
    return n;
}

std::unique_ptr<ByteSource> withProgress(std::unique_ptr<ByteSource> source, Console& console,
                                         const std::string& label, uint64_t total) {
    if (!console.isTerminal() || total == 0) return source;
    return std::make_unique<ProgressSource>(std::move(source), console, label, total);
}

}  // namespace narvo
