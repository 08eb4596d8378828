// Console output: blank lines, centred message lines, the overwritten progress line and the
// fatal banner line. Everything goes to one stream (standard output in the program); the
// quiet switch takes effect here and nowhere else.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace narvo {

struct RunOptions;

// "\r", (80 - length) / 2 blanks (at least one), the text and "\n".
std::string centredLine(std::string_view text);
// "\r", 70 blanks, "\r" and the text.
std::string progressLine(std::string_view text);
// "*** " + message + ", use \"-h\" for help ***"
std::string fatalBannerText(std::string_view message);

class Console {
public:
    Console(std::FILE* out, RunOptions& options);

    void showBlankLine();
    void showMessage(std::string_view text);
    void showMessage2(std::string_view first, std::string_view second);
    void showMessage3(std::string_view first, std::string_view second, std::string_view third);
    void showProgress(std::string_view text);
    // The fatal message line: blanks the progress line (unless quiet), clears quiet, shows it.
    void showFatal(std::string_view message);
    // Direct output, whatever quiet says: boxed screens, bare line ends.
    void write(std::string_view text);
    // False once anything written could not be (standard output on a full disk, say).
    bool flush();

    RunOptions& options() { return options_; }
    // Whether the stream is a terminal, where the progress line may show how far a run is.
    bool isTerminal() const { return terminal_; }

private:
    std::FILE* out_;
    RunOptions& options_;
    bool terminal_;
};

}  // namespace narvo
