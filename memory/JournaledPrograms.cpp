/*
 * Passes child programs on to the machine and tells the journal about the two nssm commands that
 * change a service: setting its start parameters and restarting it. Each is announced before it
 * runs and closed with its result afterwards, also when it throws; any other command goes straight
 * through.
 */
#include "memory/JournaledPrograms.h"

#include "common/OperationError.h"
#include "memory/reduceMemUsageUtil.h"

#include <optional>

namespace hvdlk::memory {

ChildResult JournaledPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                   bool captureOutput) {
    if (const std::optional<ParametersSetting> change = parametersSettingOf(program, arguments)) {
        const std::optional<std::string> before = readParameters(machine_, program, change->serviceName);
        if (!before)
            throw OperationError(Msg::NssmFailed, "The start parameters of " + change->serviceName +
                                                      " could not be read for the journal; nothing was set.");
        // Announced before the program runs, so that the old parameters are handed over while they
        // still apply.
        journal_.parametersSetting(change->serviceName, program, *before, change->parameters);
        ChildResult result;
        try {
            result = machine_.run(program, arguments, captureOutput);
        } catch (...) {
            journal_.parametersSet(change->serviceName, false);
            throw;
        }
        // A nonzero exit status is journaled as a failure but returned, not thrown: judging it is
        // left to the caller.
        journal_.parametersSet(change->serviceName, result.exitStatus == 0);
        return result;
    }
    const std::optional<std::string> restarted = restartOf(program, arguments);
    if (!restarted)
        return machine_.run(program, arguments, captureOutput);
    journal_.serviceRestarting(*restarted);
    ChildResult result;
    try {
        result = machine_.run(program, arguments, captureOutput);
    } catch (...) {
        journal_.serviceRestarted(*restarted, false);
        throw;
    }
    journal_.serviceRestarted(*restarted, result.exitStatus == 0);
    return result;
}

} // namespace hvdlk::memory
