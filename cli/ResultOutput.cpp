#include "cli/ResultOutput.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <ostream>

namespace hvdlk::cli {

namespace {

// The file --json-file names among the words.
std::optional<std::string> resultFileAsked(const std::vector<std::string>& arguments) {
    const std::string option = "--json-file";
    std::optional<std::string> file;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] == option && at + 1 < arguments.size())
            file = arguments[++at];
        else if (arguments[at].rfind(option + "=", 0) == 0)
            file = arguments[at].substr(option.size() + 1);
    }
    if (file && file->empty())
        return std::nullopt;
    return file;
}

} // namespace

void resultAskedFor(const std::vector<std::string>& arguments, Options& options) {
    options.json = options.json || std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    if (!options.jsonFile)
        options.jsonFile = resultFileAsked(arguments);
}

namespace {

// Writes the result to `path` as UTF-8, whole or not at all. The reason when it cannot. A symbolic link or other
// reparse point (a junction) in its place is refused: replacing it would write wherever it points.
std::optional<std::string> writeResultFile(const std::string& path, const std::string& text) {
    const QString name = QString::fromStdString(path);
    const QFileInfo target(name);
    if (target.isSymLink() || target.isJunction())
        return std::string("it is a link; the result is never written through one");
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString().toStdString();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

// ASCII only, every other character escaped: no code page between the program and a script (Windows PowerShell
// 5.1 and WinRM read a program's output in the ANSI code page) can garble it.
std::string jsonText(const Json& result) {
    return result.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

} // namespace

int deliver(const Options& options, ConsoleIo& io, Json result, int code) {
    if (options.jsonFile) {
        if (const auto failure = writeResultFile(*options.jsonFile, jsonText(result))) {
            const std::string text = "The result could not be written to " + *options.jsonFile + ": " + *failure;
            io.err() << "error: " << text << std::endl;
            if (code == DONE || code == CHECK_DIFFERS)
                code = FAILED;
            result["ok"] = false;
            result["exitCode"] = code;
            result["messages"].push_back(messageJson(messageOf(Msg::ResultNotWritten, "Error", text)));
        }
    }
    if (options.json)
        io.out() << jsonText(result) << std::flush;
    return code;
}

} // namespace hvdlk::cli
