// Centred message lines, the progress line and the fatal banner line.
#include "driver/console.h"

#include "driver/run_options.h"
#include "platform/platform.h"

namespace narvo {

namespace {
constexpr size_t kScreenWidth = 80;
constexpr size_t kProgressWidth = 70;
}  // namespace

std::string centredLine(std::string_view text) {
    // The length test comes first because the subtraction is unsigned and would wrap for a text
    // longer than 80. A text of 20 characters gets 30 blanks, one of 78 gets 1, and one of 79
    // would get 0 by the division, so it takes the fixed 1.
    size_t blanks = text.size() >= kScreenWidth - 1 ? 1 : (kScreenWidth - text.size()) / 2;
    std::string line = "\r";
    line.append(blanks, ' ');
    line.append(text);
    line.push_back('\n');
    return line;
}

std::string progressLine(std::string_view text) {
    std::string line = "\r";
    // The blanks wipe what an earlier, longer progress text left behind; no line end follows, so
    // the next line starts over this one.
    line.append(kProgressWidth, ' ');
    line.push_back('\r');
    line.append(text);
    return line;
}

std::string fatalBannerText(std::string_view message) {
    std::string text = "*** ";
    text.append(message);
    text.append(", use \"-h\" for help ***");
    return text;
}

Console::Console(std::FILE* out, RunOptions& options)
    : out_(out), options_(options), terminal_(out != nullptr && platform::isTerminal(out)) {}

void Console::write(std::string_view text) { platform::writeConsole(out_, text); }

// An earlier failed write leaves the stream's error flag set even when this flush has nothing left
// to send, so both are tested.
bool Console::flush() { return std::fflush(out_) == 0 && !std::ferror(out_); }

void Console::showBlankLine() {
    if (!options_.quiet) write("\n");
}

void Console::showMessage(std::string_view text) {
    if (!options_.quiet) write(centredLine(text));
}

void Console::showMessage2(std::string_view first, std::string_view second) {
    if (options_.quiet) return;
    std::string text(first);
    text.append(second);
    write(centredLine(text));
}

void Console::showMessage3(std::string_view first, std::string_view second,
                           std::string_view third) {
    if (options_.quiet) return;
    std::string text(first);
    text.append(second);
    text.append(third);
    write(centredLine(text));
}

void Console::showProgress(std::string_view text) {
    if (options_.quiet) return;
    write(progressLine(text));
    // Without a line end the text could stay in the stream's buffer.
    flush();
}

void Console::showFatal(std::string_view message) {
    showProgress(" ");
    // Cleared only after the blanking above, so a quiet run skips that; the shared options stay
    // changed, and later messages appear too.
    options_.quiet = false;
    showMessage(fatalBannerText(message));
    flush();
}

}  // namespace narvo
