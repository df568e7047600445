#pragma once

// Where a run's changes are recorded as they happen: each change is told before it is made and again once it was,
// so that a run cut short shows what it had begun. Telling a change beforehand throws when it cannot be recorded:
// the change is then not made. The front ends give one to each run that may change something; a dry run and a
// check have none.

#include "common/Outcome.h"

#include <optional>
#include <string>

namespace hvdlk {

class ChangeJournal {
public:
    virtual ~ChangeJournal() = default;

    // A file about to be given `after` (`before`: its bytes now, nothing when it does not exist), and then whether it
    // was.
    virtual void fileReplacing(const std::string& path, const std::optional<std::string>& before,
                               const std::string& after) = 0;
    virtual void fileReplaced(const std::string& path, bool done) = 0;
    // A request that changes the recorder, and then its answer: the HTTP status, or 0 when none came (`failure`
    // then says why, as a message code).
    virtual void requestSending(const RecorderRequest& request) = 0;
    virtual void requestAnswered(const RecorderRequest& request, int status, const std::string& failure) = 0;
    // The answer as a request's sender knows it: the status (0: none came) and, for any answer outside 2xx, the code
    // of its failure.
    void requestAnswered(const RecorderRequest& request, int status, Msg failure) {
        requestAnswered(request, status, status >= 200 && status < 300 ? std::string() : messageCode(failure).code);
    }
    // The start parameters of a service about to be set through `program` (nssm), from `before` to `after` (both
    // whole: the journal masks what it shows), and then whether they were.
    virtual void parametersSetting(const std::string& service, const std::string& program, const std::string& before,
                                   const std::string& after) = 0;
    virtual void parametersSet(const std::string& service, bool done) = 0;
    // A service about to be restarted, and then whether it was.
    virtual void serviceRestarting(const std::string& service) = 0;
    virtual void serviceRestarted(const std::string& service, bool done) = 0;
};

} // namespace hvdlk
