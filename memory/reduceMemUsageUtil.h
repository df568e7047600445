#pragma once

// The memory limit of the local Halvorn recorder service. The service runs under the wrapper nssm, whose
// "AppParameters" hold the Java start parameters; the limit is their "-Xmx{MiB}m" option.

#include "common/CancelToken.h"
#include "platform/Platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk::memory {

// The share of the physical memory the service gets, and the least limit in MiB.
inline constexpr double MEMORY_BUFFER_MB = 0.25;
inline constexpr std::int64_t MIN_MEMORY_MB = 1500;

inline constexpr const char* PROSERVER_SERVICE_NAME = "Halvorn Pro Server";
inline constexpr const char* STORAGE_SERVICE_NAME = "Halvorn Storage";

// The recorder service of an edition and the folder of its nssm.exe.
struct Edition {
    std::string serviceName;
    std::string nssmFolder;
};
// From the Halvorn program folder: ProServer when its path contains "ProServer", Storage otherwise.
Edition editionOf(const std::string& programFolder);

// A quarter of the installed memory in whole MiB, at least MIN_MEMORY_MB.
std::int64_t getAdjustedMemory(const SystemInfo& system);

struct ParameterResult {
    // False, with why in message, when the service did not come to a usable state before "set" or "restart".
    bool updated = false;
    std::string message;
    // The start parameters already carried the limit: nothing was set and the service was not restarted, as a
    // restart interrupts the recordings.
    bool alreadySet = false;
    std::optional<std::int64_t> previousMib;
    // The service was restarted: after a "set", or because the limit the parameters already carried had not been
    // started with (a restart that failed after its "set").
    bool restarted = false;
};

// Sets every memory limit option of the service's start parameters to `number` MiB through the nssm.exe in
// the folder `path`, and restarts the service, unless they carry that limit already and not `evenWhenSet` (a
// retry after a failed restart: the parameters then carry a limit the service has not started with). Parameters
// that carry the limit already are in effect only when the service has started since they were written; when it
// has not, the service is restarted (nothing set). Cancelling `stop` ends the waits for the service, and nssm is then
// not started again. Throws
// OperationError when nssm.exe is missing or fails, when there is no memory limit option, or when the parameters cannot
// be read without loss, or when `stop` was cancelled (STOPPED_WAITING); PlatformError when nssm.exe cannot start or the
// service state cannot be queried.
ParameterResult updateAppParameters(Platform& platform, const std::string& path, const std::string& serviceName,
                                    std::int64_t number, bool evenWhenSet = false,
                                    const CancelToken& stop = CancelToken());

// True when the service is stopped or running, now or after at most three rechecks two seconds apart.
// Throws PlatformError when the state cannot be queried, and OperationError (STOPPED_WAITING) when `stop` is
// cancelled before the service is usable (seen between two rechecks).
bool waitForServiceState(Platform& platform, const std::string& serviceName, const CancelToken& stop = CancelToken());

// The start parameters from the output of "nssm get": UTF-16 little-endian (nssm's own form; recognised by
// its byte order mark, or by NUL bytes in an even-length output) or UTF-8, NULs removed, white space trimmed
// from both ends. Nothing when the output is not exactly one of those forms, so that nothing damaged is
// ever written back.
std::optional<std::string> decodeNssmOutput(std::string_view bytes);

// The parameters with every "-Xmx{digits}m" replaced by "-Xmx{number}m"; nothing when there is none.
std::optional<std::string> replaceMemoryLimit(const std::string& parameters, std::int64_t number);
// The value of the first "-Xmx{digits}m"; nothing when there is none (or it does not fit).
std::optional<std::int64_t> memoryLimitIn(const std::string& parameters);

// Start parameters as they may be shown: every value whose name speaks of a secret (holds "pass", "pwd", "secret",
// "token", "key" or "credential", without case) masked. That is the value after "=" ("-Dkeystore.password=...",
// masked whole), a setting's value inside another value, up to its ";" or "&" ("-Ddb.url=jdbc:x://h;password=...;
// db=y"), and the argument after an option so named that has no "=", whatever it begins with ("--api-token x",
// "-Dmail.password -Sx"). The text is split into arguments as a Windows program reads its command line (white
// space outside double quotes separates them, a quote preceded by a backslash is no quote), so a quoted value with
// blanks in it is masked whole.
std::string withParameterSecretsMasked(std::string_view parameters);

// ---- nssm's vocabulary: its program, its verbs and the setting that holds the start parameters are spelled
// here only, for the command, the journal's record of the runs and the restore alike. ----

inline constexpr const char* NSSM_PROGRAM = "nssm.exe";
// The nssm.exe of a folder.
std::string nssmIn(const std::string& folder);
// The arguments that read a service's start parameters, set them, and restart the service.
std::vector<std::string> getParametersArguments(const std::string& serviceName);
std::vector<std::string> setParametersArguments(const std::string& serviceName, const std::string& parameters);
std::vector<std::string> restartArguments(const std::string& serviceName);

// A run of nssm that sets a service's start parameters: the service and the parameters as given (unmasked: for
// the journal's kept copies and nothing shown). Nothing for any other run.
struct ParametersSetting {
    std::string serviceName;
    std::string parameters;
};
std::optional<ParametersSetting> parametersSettingOf(const std::string& program,
                                                     const std::vector<std::string>& arguments);
// The service a run of nssm restarts; nothing for any other run.
std::optional<std::string> restartOf(const std::string& program, const std::vector<std::string>& arguments);
// A service's start parameters read through `nssm` ("get"); nothing when nssm fails or its output cannot be read
// exactly. Throws PlatformError when nssm cannot start.
std::optional<std::string> readParameters(ChildPrograms& programs, const std::string& nssm,
                                          const std::string& serviceName);

// Whether a run of a program only reads: nssm asked for a setting ("get"). Names compare without case, as
// Windows and nssm compare them.
bool readsOnly(const std::string& program, const std::vector<std::string>& arguments);

// A run of nssm held back by a dry run, as it may be shown: the service and its masked start parameters when
// the run is the one that sets them; nothing for any other run.
struct ParameterChange {
    std::string serviceName;
    std::string parameters;
};
std::optional<ParameterChange> parameterChangeOf(const std::string& program, const std::vector<std::string>& arguments);

} // namespace hvdlk::memory
