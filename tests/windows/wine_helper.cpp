// The Windows side of the Wine test table (tests/test_windows.cpp): one process that runs
// every step of a table file, so that the table costs one start of Wine. Each line of the
// table (UTF-8, fields separated by tabs) is one step:
//   run    DIR OUT STATUS PROGRAM ARG...  runs PROGRAM in DIR with a UTF-16 command line made
//                                         of the arguments, standard output into OUT, its
//                                         exit status (decimal) into STATUS
//   hold   FILE                           opens FILE for writing, as another program would
//                                         that has it open, and keeps it open
//   release                               closes every held file
//   attrib FILE FLAGS                     sets the attributes of FILE (letters R, H, S;
//                                         - for none)
//   show   FILE OUT                       writes the attribute letters of FILE into OUT
//   codepage OUT                          writes the code page console text is shown in
// A step that cannot be carried out ends the helper with status 2.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring widened(const std::string& text) {
    if (text.empty()) return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument as the C run-time's command line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');
    result.push_back(L'"');
    return result;
}

bool writeText(const std::wstring& name, const std::string& text) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    return ok;
}

bool run(const std::vector<std::string>& fields) {
    if (fields.size() < 5) return false;
    const std::wstring directory = widened(fields[1]);
    std::wstring commandLine = quoted(widened(fields[4]));
    for (size_t i = 5; i < fields.size(); ++i) commandLine += L" " + quoted(widened(fields[i]));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(widened(fields[2]).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  directory.c_str(), &start, &process);
    CloseHandle(out);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return writeText(widened(fields[3]), std::to_string(status));
}

std::vector<HANDLE> held;

bool hold(const std::vector<std::string>& fields) {
    if (fields.size() != 2) return false;
    HANDLE file =
        CreateFileW(widened(fields[1]).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    held.push_back(file);
    return true;
}

void release() {
    for (HANDLE file : held) CloseHandle(file);
    held.clear();
}

bool attrib(const std::vector<std::string>& fields) {
    if (fields.size() != 3) return false;
    DWORD attributes = 0;
    for (char c : fields[2]) {
        if (c == 'R') attributes |= FILE_ATTRIBUTE_READONLY;
        if (c == 'H') attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (c == 'S') attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    return SetFileAttributesW(widened(fields[1]).c_str(),
                              attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool show(const std::vector<std::string>& fields) {
    if (fields.size() != 3) return false;
    DWORD attributes = GetFileAttributesW(widened(fields[1]).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return writeText(widened(fields[2]), "missing");
    std::string letters;
    if (attributes & FILE_ATTRIBUTE_READONLY) letters += 'R';
    if (attributes & FILE_ATTRIBUTE_HIDDEN) letters += 'H';
    if (attributes & FILE_ATTRIBUTE_SYSTEM) letters += 'S';
    return writeText(widened(fields[2]), letters);
}

// The console's output code page, or the ANSI code page where there is no console.
bool codePage(const std::vector<std::string>& fields) {
    if (fields.size() != 2) return false;
    UINT page = GetConsoleOutputCP();
    return writeText(widened(fields[1]), std::to_string(page != 0 ? page : GetACP()));
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) return 2;
    HANDLE table = CreateFileW(arguments[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (table == INVALID_HANDLE_VALUE) return 2;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(table, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(table);

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.empty()) continue;
        bool done = false;
        if (fields[0] == "run") done = run(fields);
        if (fields[0] == "hold") done = hold(fields);
        if (fields[0] == "release") {
            release();
            done = true;
        }
        if (fields[0] == "attrib") done = attrib(fields);
        if (fields[0] == "show") done = show(fields);
        if (fields[0] == "codepage") done = codePage(fields);
        if (!done) {
            std::fprintf(stderr, "wine_helper: step failed: %s\n", line.c_str());
            return 2;
        }
    }
    release();
    return 0;
}
