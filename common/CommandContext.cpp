/*
 * Wires a run's context so that files replaced through its platform reach the outcome and, when
 * there is one, the journal, and passes recorder requests on to both. The file callbacks hold the
 * context itself and look up `outcome` and `journal` when they run, so either may be set after
 * construction.
 */
#include "common/CommandContext.h"

#include "common/Text.h"

#include <utility>

namespace hvdlk {

CommandContext::CommandContext(Feedback& feedback, Platform& machine, SiteInfo site)
    : feedback(feedback),
      files_(machine.files,
             [this](const std::string& path, const std::string& before, const std::string& after) {
                 const std::string shown = text::withBackslashes(path);
                 for (FileChange& change : outcome->files) {
                     // A file replaced twice keeps its first `before`: A to B, then B to C, is
                     // listed once, as A to C.
                     if (change.path == shown) {
                         change.after = after;
                         return;
                     }
                 }
                 outcome->files.push_back(FileChange{shown, before, after});
             },
             {[this](const std::string& path, const std::optional<std::string>& before, const std::string& after) {
                  if (journal)
                      journal->fileReplacing(text::withBackslashes(path), before, after);
              },
              [this](const std::string& path, bool done) {
                  if (journal)
                      journal->fileReplaced(text::withBackslashes(path), done);
              }}),
      platform{files_,       machine.processes, machine.services, machine.programs, machine.system, machine.executable,
               machine.text, machine.records,   machine.events},
      site(std::move(site)) {}

// Without a journal the function given back is empty, and calling it would throw
// std::bad_function_call.
std::function<void(int, Msg)> CommandContext::sendingInBackground(const RecorderRequest& request) {
    std::function<void(int, Msg)> answered;
    if (ChangeJournal* recording = journal) {
        recording->requestSending(request);
        // Captures the journal and a copy of the request, not the context, which may be gone by
        // then.
        answered = [recording, request](int status, Msg failure) {
            recording->requestAnswered(request, status, failure);
        };
    }
    outcome->recorderRequests.push_back(request);
    return answered;
}

void CommandContext::requestAnswered(const RecorderRequest& request, int status, Msg failure) {
    if (journal)
        journal->requestAnswered(request, status, failure);
}

} // namespace hvdlk
