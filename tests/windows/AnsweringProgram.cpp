// A program of the tests' machine that answers as a table beside it says (installed by the storage tests at the
// path of the program the code under test runs, fsutil.exe say). Each call:
//   - appends its arguments, joined with blanks, as a line ended by LF to "<own path>.log";
//   - looks that line up in "<own path>.answers" and writes the answer's bytes, unchanged, to standard output;
//   - ends with the answer's exit status.
// The table is a series of records, each a header line and the bytes it announces, lengths in decimal:
//   answer LINE-LENGTH OUTPUT-LENGTH STATUS\n<line><output>
//   otherwise OUTPUT-LENGTH STATUS\n<output>
// The first answer whose line is the call's is given, otherwise the last "otherwise" record. A table that cannot
// be read or parsed ends the call with status 255 and a line on standard error.

#include "platform/win32/WideText.h"
#include "tests/support/win32/WinTestSupport.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <windows.h>

namespace {

using hvdlk::win32::toUtf8;

constexpr int BROKEN = 255;

bool writeAll(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

[[noreturn]] void broken(const std::string& why) {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), "AnsweringProgram: " + why + "\r\n");
    std::exit(BROKEN);
}

// Appended in one write, so that calls one after the other never mix their lines.
void appendLine(const std::string& path, const std::string& line) {
    HANDLE file = ::CreateFileW(hvdlk::win32::widePath(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || !writeAll(file, line + "\n"))
        broken("cannot append to " + path + ": error " + std::to_string(::GetLastError()));
    ::CloseHandle(file);
}

// Reads the table's records in order.
class Table {
public:
    explicit Table(std::string bytes) : bytes_(std::move(bytes)) {}

    bool atEnd() const { return at_ == bytes_.size(); }

    std::string word() {
        const std::size_t end = bytes_.find_first_of(" \n", at_);
        if (end == std::string::npos)
            broken("a header line of the table has no end");
        std::string text = bytes_.substr(at_, end - at_);
        at_ = end + 1;
        return text;
    }

    unsigned long number() {
        const std::string text = word();
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            broken("\"" + text + "\" in the table is no number");
        return std::strtoul(text.c_str(), nullptr, 10);
    }

    std::string bytes(unsigned long count) {
        if (count > bytes_.size() - at_)
            broken("the table ends within a record");
        std::string text = bytes_.substr(at_, count);
        at_ += count;
        return text;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + toUtf8(argv[i]);
    std::string self;
    std::string answers;
    try {
        self = hvdlk::win32::test::runningProgram();
        appendLine(self + ".log", line);
        answers = hvdlk::win32::test::readFile(self + ".answers");
    } catch (const std::exception& e) {
        broken(e.what());
    }
    Table table(std::move(answers));
    bool answered = false;
    std::string output;
    unsigned long status = 0;
    bool haveOtherwise = false;
    std::string otherwiseOutput;
    unsigned long otherwiseStatus = 0;
    while (!table.atEnd()) {
        const std::string kind = table.word();
        if (kind == "answer") {
            const unsigned long lineLength = table.number();
            const unsigned long outputLength = table.number();
            const unsigned long recordStatus = table.number();
            const std::string recordLine = table.bytes(lineLength);
            std::string recordOutput = table.bytes(outputLength);
            if (!answered && recordLine == line) {
                answered = true;
                output = std::move(recordOutput);
                status = recordStatus;
            }
        } else if (kind == "otherwise") {
            const unsigned long outputLength = table.number();
            otherwiseStatus = table.number();
            otherwiseOutput = table.bytes(outputLength);
            haveOtherwise = true;
        } else {
            broken("unknown record \"" + kind + "\" in the table");
        }
    }
    if (!answered) {
        if (!haveOtherwise)
            broken("no answer for \"" + line + "\" and no \"otherwise\" in the table");
        output = std::move(otherwiseOutput);
        status = otherwiseStatus;
    }
    if (!writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), output))
        broken("cannot write its output: error " + std::to_string(::GetLastError()));
    return static_cast<int>(status);
}
