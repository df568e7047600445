#include "memory/reduceMemUsageUtil.h"

#include "common/OperationError.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "discovery/FixedPaths.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace hvdlk::memory {

namespace {

constexpr const char* PARAMETERS = "AppParameters";
constexpr int SERVICE_RECHECKS = 3;
constexpr std::chrono::milliseconds SERVICE_RECHECK_PAUSE{2000};

// UTF-8 of UTF-16 little-endian bytes; nothing for an odd length or an unpaired surrogate.
std::optional<std::string> fromUtf16Le(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unitAt = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = unitAt(i);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                return std::nullopt;
            const char16_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            utf8::append(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            i += 2;
        } else {
            utf8::append(out, unit);
        }
    }
    return out;
}

// nssm writes UTF-16 little-endian, where every character below U+0100 has a NUL as its second byte.
bool looksLikeUtf16Le(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return false;
    for (std::size_t i = 1; i < bytes.size(); i += 2)
        if (bytes[i] == '\0')
            return true;
    return false;
}

std::string withoutNuls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            out += c;
    return out;
}

bool usable(ServiceState state) {
    return state == ServiceState::Stopped || state == ServiceState::Running;
}

// Runs nssm.exe and fails unless it ends with exit status 0. The text names the command, never its
// arguments: the start parameters may hold secrets.
ChildResult runNssm(Platform& platform, const std::string& nssmPath, const std::vector<std::string>& arguments,
                    bool captureOutput) {
    ChildResult result = platform.programs.run(nssmPath, arguments, captureOutput);
    if (result.exitStatus != 0)
        throw OperationError(Msg::NssmFailed, "'" + nssmPath + " " + arguments.front() + "' ended with exit status " +
                                                  std::to_string(result.exitStatus) + ".");
    return result;
}

} // namespace

Edition editionOf(const std::string& programFolder) {
    if (text::contains(programFolder, "ProServer"))
        return {PROSERVER_SERVICE_NAME, PROSERVER_NSSM_FOLDER};
    return {STORAGE_SERVICE_NAME, STORAGE_NSSM_FOLDER};
}

std::int64_t getAdjustedMemory(const SystemInfo& system) {
    const std::uint64_t wholeMib = system.totalPhysicalMemory() / 1048576;
    const auto share = static_cast<std::int64_t>(static_cast<double>(wholeMib) * MEMORY_BUFFER_MB);
    return share > MIN_MEMORY_MB ? share : MIN_MEMORY_MB;
}

std::optional<std::string> decodeNssmOutput(std::string_view bytes) {
    std::optional<std::string> text;
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        text = fromUtf16Le(bytes.substr(2));
    } else if (looksLikeUtf16Le(bytes)) {
        text = fromUtf16Le(bytes);
    } else {
        std::string utf8 = withoutNuls(bytes);
        if (std::string_view(utf8).substr(0, 3) == "\xEF\xBB\xBF")
            utf8.erase(0, 3);
        if (utf8::isValid(utf8))
            text = std::move(utf8);
    }
    if (!text)
        return std::nullopt;
    return text::trim(withoutNuls(*text));
}

namespace {

constexpr std::string_view LIMIT_OPTION = "-Xmx";

// Each "-Xmx{digits}m" in order: visit(start, digits) with the option's position and its digits; the option
// ends after the digits' "m".
template <typename Visit> void forEachMemoryLimit(const std::string& parameters, Visit visit) {
    std::size_t at = parameters.find(LIMIT_OPTION);
    while (at != std::string::npos) {
        const std::size_t digits = at + LIMIT_OPTION.size();
        std::size_t end = digits;
        while (end < parameters.size() && parameters[end] >= '0' && parameters[end] <= '9')
            ++end;
        if (end > digits && end < parameters.size() && parameters[end] == 'm') {
            if (!visit(at, std::string_view(parameters).substr(digits, end - digits)))
                return;
            at = parameters.find(LIMIT_OPTION, end + 1);
        } else {
            at = parameters.find(LIMIT_OPTION, at + 1);
        }
    }
}

} // namespace

std::optional<std::string> replaceMemoryLimit(const std::string& parameters, std::int64_t number) {
    const std::string replacement = std::string(LIMIT_OPTION) + std::to_string(number) + "m";
    std::string out;
    bool replaced = false;
    std::size_t copied = 0;
    forEachMemoryLimit(parameters, [&](std::size_t at, std::string_view digits) {
        out.append(parameters, copied, at - copied).append(replacement);
        copied = at + LIMIT_OPTION.size() + digits.size() + 1;
        replaced = true;
        return true;
    });
    if (!replaced)
        return std::nullopt;
    out.append(parameters, copied, std::string::npos);
    return out;
}

std::optional<std::int64_t> memoryLimitIn(const std::string& parameters) {
    std::optional<std::int64_t> limit;
    forEachMemoryLimit(parameters, [&](std::size_t, std::string_view digits) {
        std::int64_t value = 0;
        for (const char digit : digits) {
            if (value > (INT64_MAX - 9) / 10)
                return false;
            value = value * 10 + (digit - '0');
        }
        limit = value;
        return false;
    });
    return limit;
}

namespace {

// A run stopped (its time limit passed) starts nothing more on the service.
void throwIfStopped(const CancelToken& stop, const std::string& serviceName) {
    if (stop.isCancelled())
        throw OperationError(Msg::StoppedWaiting,
                             "The run was stopped while it waited for the " + serviceName + " service.");
}

} // namespace

bool waitForServiceState(Platform& platform, const std::string& serviceName, const CancelToken& stop) {
    ServiceState state = platform.services.state(serviceName);
    for (int rechecks = 0; !usable(state) && rechecks < SERVICE_RECHECKS; ++rechecks) {
        throwIfStopped(stop, serviceName);
        platform.system.sleep(SERVICE_RECHECK_PAUSE);
        throwIfStopped(stop, serviceName);
        state = platform.services.state(serviceName);
    }
    return usable(state);
}

namespace {

// The service's start parameters and what the memory limit rule makes of them.
struct LimitPlan {
    std::string parameters; // as nssm gives them now
    // With every memory limit option set to the limit; nothing when they carry none.
    std::optional<std::string> newParameters;
    // The first memory limit option's value.
    std::optional<std::int64_t> currentMib;

    bool alreadySet() const { return newParameters && *newParameters == parameters; }
};

// Reads the start parameters through the nssm.exe in `nssmFolder` ("get", which changes nothing). Throws
// OperationError when nssm.exe is missing or fails, or when the parameters cannot be read without loss;
// PlatformError when nssm.exe cannot start.
LimitPlan planMemoryLimit(Platform& platform, const std::string& nssmFolder, const std::string& serviceName,
                          std::int64_t limitMib) {
    const std::string nssmPath = nssmIn(nssmFolder);
    if (!platform.files.exists(nssmPath))
        throw OperationError(Msg::NssmFailed, "nssm.exe not found at " + nssmPath);

    const ChildResult current = runNssm(platform, nssmPath, getParametersArguments(serviceName), true);
    std::optional<std::string> parameters = decodeNssmOutput(current.output);
    if (!parameters)
        throw OperationError(Msg::StartParametersUnusable,
                             "The AppParameters of the " + serviceName +
                                 " service could not be read exactly, so they were left unchanged.");
    LimitPlan plan;
    plan.newParameters = replaceMemoryLimit(*parameters, limitMib);
    plan.currentMib = memoryLimitIn(*parameters);
    plan.parameters = std::move(*parameters);
    return plan;
}

} // namespace

ParameterResult updateAppParameters(Platform& platform, const std::string& path, const std::string& serviceName,
                                    std::int64_t number, bool evenWhenSet, const CancelToken& stop) {
    const std::string nssmPath = nssmIn(path);
    const LimitPlan plan = planMemoryLimit(platform, path, serviceName, number);
    const std::optional<std::string>& changed = plan.newParameters;
    if (!changed)
        throw OperationError(Msg::StartParametersUnusable, "No -Xmx parameter found in AppParameters.");
    if (plan.alreadySet() && !evenWhenSet) {
        if (platform.services.startedSinceParametersChanged(serviceName))
            return {true, "Already set", true, plan.currentMib};
        // Set, but the service has not started with it since (its restart failed): the limit is not in effect.
        if (!waitForServiceState(platform, serviceName, stop))
            return {false, "There was an error restarting the " + serviceName + " service", true, plan.currentMib};
        throwIfStopped(stop, serviceName);
        runNssm(platform, nssmPath, restartArguments(serviceName), false);
        return {true, "Restarted", true, plan.currentMib, true};
    }

    if (!waitForServiceState(platform, serviceName, stop))
        return {false, "There was an error setting the parameters for the " + serviceName + " service", false,
                plan.currentMib};
    throwIfStopped(stop, serviceName);
    runNssm(platform, nssmPath, setParametersArguments(serviceName, *changed), false);

    if (!waitForServiceState(platform, serviceName, stop))
        return {false, "There was an error restarting the " + serviceName + " service", false, plan.currentMib};
    throwIfStopped(stop, serviceName);
    runNssm(platform, nssmPath, restartArguments(serviceName), false);
    return {true, "Success", false, plan.currentMib, true};
}

namespace {

// Whether a name speaks of a secret: a password, a key, a token or other credentials.
bool namesSecret(std::string_view name) {
    const std::string lower = text::asciiLower(name);
    for (const char* word : {"pass", "pwd", "secret", "token", "key", "credential"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// A character of a setting's name inside a value: "db.password" of "jdbc:sqlserver://h;db.password=x".
bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// What a masked value is shown as: the mask, and the quote that ended the value when it closes one opened before it
// ("\"-Dx.pass=a b\"" shows as "\"-Dx.pass=********\""), so that the arguments after it are still read as they were.
std::string maskOf(std::string_view value) {
    std::size_t quotes = 0;
    std::size_t backslashes = 0;
    for (const char c : value) {
        if (c == '"' && backslashes % 2 == 0)
            ++quotes;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return quotes % 2 == 0 ? std::string(MASK) : std::string(MASK) + '"';
}

// A value with the value of every setting inside it whose name speaks of a secret masked, up to the setting's end
// (";", "&" or the end of the argument, outside the value's own quotes or braces): a JDBC URL's ";password=x;", a
// query's "?password=x&". The rest stays, so that what the value points at can still be read.
std::string withInnerSecretsMasked(std::string_view value) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t equals = value.find('='); equals != std::string_view::npos; equals = value.find('=', equals + 1)) {
        std::size_t name = equals;
        while (name > copied && nameCharacter(value[name - 1]))
            --name;
        if (name == equals || !namesSecret(value.substr(name, equals - name)))
            continue;
        // A value in quotes or braces ("password={a;b}", as SQL Server's driver takes a ";" in one) ends after them.
        std::size_t from = equals + 1;
        if (from < value.size() && (value[from] == '"' || value[from] == '{')) {
            const std::size_t closing = value.find(value[from] == '"' ? '"' : '}', from + 1);
            from = closing == std::string_view::npos ? value.size() : closing + 1;
        }
        std::size_t end = value.find_first_of(";&", from);
        if (end == std::string_view::npos)
            end = value.size();
        out.append(value.substr(copied, equals + 1 - copied))
            .append(maskOf(value.substr(equals + 1, end - equals - 1)));
        copied = end;
        equals = end - 1;
    }
    return out.append(value.substr(copied));
}

// An argument as the program reads it, its quotes taken away: what tells an option.
std::string withoutQuotes(std::string_view argument) {
    std::string bare;
    for (const char c : argument)
        if (c != '"')
            bare += c;
    return bare;
}

} // namespace

std::string withParameterSecretsMasked(std::string_view parameters) {
    std::string out;
    std::size_t at = 0;
    // The previous argument was an option named for a secret without a value of its own ("-password x"): this
    // argument is its value, whatever it begins with ("-Dmail.password -Sx" has "-Sx" for its password).
    bool valueOfSecret = false;
    while (at < parameters.size()) {
        if (parameters[at] == ' ' || parameters[at] == '\t') {
            out += parameters[at++];
            continue;
        }
        // One argument: up to white space outside quotes. Backslashes count only before a quote: an odd run of
        // them makes it a plain character.
        const std::size_t start = at;
        bool quoted = false;
        std::size_t backslashes = 0;
        for (; at < parameters.size(); ++at) {
            const char c = parameters[at];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '"' && backslashes % 2 == 0)
                quoted = !quoted;
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        const std::string_view argument = parameters.substr(start, at - start);
        const std::size_t equals = argument.find('=');
        const std::string bare = withoutQuotes(argument);
        // An option named for a secret that stands alone takes the next argument as its value, also when it is
        // itself such a value ("--password --token x": "x" may be the token's).
        const bool secretOption =
            bare.size() > 1 && bare[0] == '-' && bare.find('=') == std::string::npos && namesSecret(bare);
        if (valueOfSecret) {
            out.append(maskOf(argument));
            valueOfSecret = secretOption;
            continue;
        }
        valueOfSecret = secretOption;
        if (equals == std::string_view::npos)
            out.append(argument);
        else if (namesSecret(argument.substr(0, equals)))
            out.append(argument.substr(0, equals + 1)).append(maskOf(argument.substr(equals + 1)));
        else
            out.append(argument.substr(0, equals + 1)).append(withInnerSecretsMasked(argument.substr(equals + 1)));
    }
    return out;
}

std::string nssmIn(const std::string& folder) {
    return text::joinPath(folder, NSSM_PROGRAM);
}

std::vector<std::string> getParametersArguments(const std::string& serviceName) {
    return {"get", serviceName, PARAMETERS};
}

std::vector<std::string> setParametersArguments(const std::string& serviceName, const std::string& parameters) {
    return {"set", serviceName, PARAMETERS, parameters};
}

std::vector<std::string> restartArguments(const std::string& serviceName) {
    return {"restart", serviceName};
}

namespace {

bool isNssm(const std::string& program) {
    return text::equalsIgnoringCase(text::fileName(program), NSSM_PROGRAM);
}

} // namespace

std::optional<ParametersSetting> parametersSettingOf(const std::string& program,
                                                     const std::vector<std::string>& arguments) {
    if (!isNssm(program) || arguments.size() != 4 || arguments[0] != "set" || arguments[2] != PARAMETERS)
        return std::nullopt;
    return ParametersSetting{arguments[1], arguments[3]};
}

std::optional<std::string> restartOf(const std::string& program, const std::vector<std::string>& arguments) {
    if (!isNssm(program) || arguments.size() != 2 || arguments[0] != "restart")
        return std::nullopt;
    return arguments[1];
}

std::optional<std::string> readParameters(ChildPrograms& programs, const std::string& nssm,
                                          const std::string& serviceName) {
    const ChildResult current = programs.run(nssm, getParametersArguments(serviceName), true);
    if (current.exitStatus != 0)
        return std::nullopt;
    return decodeNssmOutput(current.output);
}

bool readsOnly(const std::string& program, const std::vector<std::string>& arguments) {
    return isNssm(program) && !arguments.empty() && text::equalsIgnoringCase(arguments[0], "get");
}

std::optional<ParameterChange> parameterChangeOf(const std::string& program,
                                                 const std::vector<std::string>& arguments) {
    const std::optional<ParametersSetting> setting = parametersSettingOf(program, arguments);
    if (!setting)
        return std::nullopt;
    return ParameterChange{setting->serviceName, withParameterSecretsMasked(setting->parameters)};
}

} // namespace hvdlk::memory
