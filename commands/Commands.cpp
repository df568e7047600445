/*
 * Builds the one table that ties each command's verb and window text to its parameters, the
 * function that runs it and the fields it adds to the JSON result. A run leaves what it did in an
 * Outcome; the field functions made here read that Outcome afterwards and turn it into JSON, or
 * leave a field out. The table is built once and handed out by reference, so commands and
 * parameters found in it can be kept as pointers. Beside it stand the questions a dry run asks
 * about child programs, and the jobs object that lends its collections to a run's session and must
 * outlive their use.
 */
#include "commands/Commands.h"

#include "bridge/CleanupCommand.h"
#include "bridge/ConfigDocument.h"
#include "bridge/ConfigurationCommand.h"
#include "commands/Check.h"
#include "journal/Restore.h"
#include "memory/MemoryCommands.h"
#include "memory/reduceMemUsageUtil.h"
#include "storage/GarbageCollectWorker.h"
#include "storage/StorageCommands.h"
#include "storage/adjustStorageTargetSize.h"

#include <QEventLoop>
#include <QThreadPool>

#include <algorithm>
#include <stdexcept>

namespace hvdlk::commands {

namespace {

const Parameter DASKEL_FOLDER{Question::DaskelFolder, std::nullopt, ParameterKind::Folder, "--daskel-folder",
                              "The folder of VmsDaemonConfig.cfg, when it is not found"};
const Parameter LOGGER_FOLDER{Question::LoggerFolder, std::nullopt, ParameterKind::Folder, "--logger-folder",
                              "The folder of DaemonLogger.xml, when it is not found"};

using Json = nlohmann::ordered_json;

// A field taken from one part of the outcome, left out when the run has none of that part (or `value` gives nothing).
template <typename Part>
ResultField fieldOf(const std::optional<Part> Outcome::*part, const char* name, const char* type, const char* meaning,
                    Presence presence, std::function<std::optional<Json>(const Part&)> value) {
    // The lambda keeps copies of `part` and `value`, since it is called long after this function
    // has returned. The three texts are kept as bare pointers and must therefore be string
    // literals or live as long as the field.
    return ResultField{name, type, meaning, presence, [part, value](const Outcome& o) -> std::optional<Json> {
                           // The inner parentheses are needed: `!` binds tighter than `.*`.
                           if (!(o.*part))
                               return std::nullopt;
                           return value(*(o.*part));
                       }};
}

// What Configuration gives: the bridge user it made or found, with its role.
std::vector<ResultField> bridgeFields() {
    using A = BridgeAccount;
    // A pointer to a member, not an account: the outcome it is applied to comes only when the
    // field's value is asked for. `fieldOf<A>` names its type because it cannot be deduced from a
    // lambda passed for a std::function.
    const auto account = &Outcome::bridgeAccount;
    const auto text = [](const std::optional<std::string>& value) {
        return value ? std::optional<Json>(*value) : std::nullopt;
    };
    // The declared presence is not enforced here. An empty user name leaves "user" out although it
    // is declared WhenSucceeded, so a run that succeeds has to fill it in.
    return {
        fieldOf<A>(account, "role", "string", "The bridge role made (or that would be made).", Presence::Optional,
                   [text](const A& a) { return text(a.role); }),
        fieldOf<A>(account, "user", "string", "The bridge user made, or the one Daskel already uses.",
                   Presence::WhenSucceeded,
                   [](const A& a) { return a.user.empty() ? std::nullopt : std::optional<Json>(a.user); }),
        fieldOf<A>(account, "previousUser", "string", "The bridge user Daskel's configuration held before the run.",
                   Presence::Optional, [text](const A& a) { return text(a.previousUser); }),
        fieldOf<A>(account, "userCreated", "boolean", "Whether the run made the bridge user.", Presence::WhenSucceeded,
                   [](const A& a) { return std::optional<Json>(a.created); }),
    };
}

// What Reduce Memory Usage gives: the service's memory limit and what became of it.
std::vector<ResultField> memoryFields() {
    using M = MemoryLimit;
    const auto limit = &Outcome::memoryLimit;
    const auto always = Presence::WhenSucceeded;
    // A missing previous limit is given as JSON null, not as nullopt, which would drop a field
    // declared as present after every success: a previous limit of 512 gives 512, none gives null.
    return {
        fieldOf<M>(limit, "service", "string", "The recorder service.", always,
                   [](const M& m) { return std::optional<Json>(m.service); }),
        fieldOf<M>(limit, "memoryLimitMiB", "integer", "The memory limit the service gets, in MiB.", always,
                   [](const M& m) { return std::optional<Json>(m.limitMib); }),
        fieldOf<M>(limit, "previousMemoryLimitMiB", "integer|null",
                   "The limit its start parameters held before, if any.", always,
                   [](const M& m) { return std::optional<Json>(m.previousMib ? Json(*m.previousMib) : Json()); }),
        fieldOf<M>(limit, "memoryLimitSet", "boolean",
                   "False when the start parameters already carried the limit: nothing was set.", always,
                   [](const M& m) { return std::optional<Json>(m.set); }),
        fieldOf<M>(limit, "serviceRestarted", "boolean",
                   "The service was restarted: after the limit was set, or because it had not started with the limit "
                   "its start parameters already carried.",
                   always, [](const M& m) { return std::optional<Json>(m.restarted); }),
    };
}

// What Storage Target Size gives: each volume file's new target size.
std::vector<ResultField> volumeFields() {
    // The outcome tells two cases apart: no list at all leaves the field out, while a list without
    // volumes gives an empty array.
    return {fieldOf<std::vector<VolumeTarget>>(
        &Outcome::volumes, "volumes", "array", "Each data volume's file and the target size it was given, in bytes.",
        Presence::WhenSucceeded, [](const std::vector<VolumeTarget>& targets) {
            // Made an array explicitly, because a default Json is null and would stay null when
            // there are no volumes. It also makes push_back append each braced pair of fields as
            // one object.
            Json volumes = Json::array();
            for (const VolumeTarget& volume : targets)
                volumes.push_back({{"file", volume.file}, {"targetSize", volume.targetSize}});
            return std::optional<Json>(volumes);
        })};
}

// What a check gives: its findings.
std::vector<ResultField> checkFields() {
    // Built without fieldOf, because `checks` is a plain list and not an optional part: a run
    // without findings still gives "items", as an empty array.
    return {{"items", "array", "The check's findings, each with its state.", Presence::UnlessUsageError,
             [](const Outcome& o) -> std::optional<Json> {
                 Json items = Json::array();
                 for (const CheckItem& item : o.checks) {
                     // The ordered JSON type keeps the fields in the order written here, with
                     // "code" last when there is one.
                     Json finding = {{"id", item.id},
                                     {"target", item.target},
                                     {"state", stateText(item.state)},
                                     {"detail", item.detail},
                                     {"item", item.name()}};
                     // Only a finding that carries a message code gets this field; for the others
                     // it is absent, not null.
                     if (item.code)
                         finding["code"] = messageCode(*item.code).code;
                     items.push_back(std::move(finding));
                 }
                 return items;
             }}};
}

} // namespace

const std::vector<Command>& all() {
    using A = Ability;
    // Built on the first call and kept until the program ends, which is what lets callers hold
    // references into it. The entries are filled by position, so a new member in the middle of
    // Command shifts every value after it. Abilities are or-ed into an unsigned: ReachesRecorder
    // (1) with HasDryRun (2) gives 3, with OnlyReads (4) gives 5. A single flag needs the cast,
    // since an enum class does not convert by itself. An entry that ends with its run function has
    // no result fields of its own.
    static const std::vector<Command> list = {
        {Id::Configuration,
         "Configuration",
         Placement::Menu,
         nullptr,
         "configure",
         "Create the bridge role and user on the recorder and write them into Daskel's configuration",
         A::ReachesRecorder | A::HasDryRun,
         {
             {Question::Role, std::nullopt, ParameterKind::Text, "--role", "The bridge role to create", nullptr,
              nullptr, true, "BridgeRole"},
             {Question::BridgeUser, std::nullopt, ParameterKind::Text, "--bridge-user", "The bridge user to create",
              nullptr, nullptr, true, "bridge"},
             {Question::BridgePassword, Question::RepeatedBridgePassword, ParameterKind::Secret, "--bridge-password",
              "Read the bridge user's password from the next line of standard input", "HVDLK_BRIDGE_PASSWORD",
              "the bridge user", true},
             DASKEL_FOLDER,
             LOGGER_FOLDER,
         },
         bridge::configure,
         bridgeFields()},
        {Id::PrepareStorageVolume,
         "Prepare Storage Volume",
         Placement::Menu,
         nullptr,
         "prepare-storage-volume",
         "Ask the recorder for a forced garbage collection and wait for it",
         static_cast<unsigned>(A::ReachesRecorder),
         {},
         storage::prepareStorageVolume},
        {Id::StorageTargetSize,
         "Storage Target Size",
         Placement::Menu,
         nullptr,
         "storage-target-size",
         "Remove the recording based rule responses on the recorder and set each data volume's target size",
         A::ReachesRecorder | A::HasDryRun,
         {},
         storage::updateStorageSpaceAndStorageTargetSize,
         volumeFields()},
        {Id::RemoveAssignedDevices,
         "Remove Assigned Devices",
         Placement::Menu,
         nullptr,
         "remove-assigned-devices",
         "Clear the local recorder's device assignments (ProServer)",
         static_cast<unsigned>(A::ReachesRecorder),
         {},
         storage::removeRecorderAssignments},
        {Id::ReduceMemoryUsage,
         "Reduce Memory\nUsage",
         Placement::LeftButton,
         "btnReduceMem",
         "reduce-memory",
         "Set the recorder service's memory limit and restart it",
         static_cast<unsigned>(A::HasDryRun),
         {},
         memory::tryUpdatingMemUsage,
         memoryFields()},
        {Id::Cleanup,
         "Cleanup",
         Placement::RightButton,
         "btnCleanup",
         "cleanup",
         "Take the bridge settings and logger entries out of Daskel's files",
         static_cast<unsigned>(A::HasDryRun),
         {DASKEL_FOLDER, LOGGER_FOLDER},
         bridge::cleanup},
        {Id::Check,
         nullptr,
         Placement::ConsoleOnly,
         nullptr,
         "check",
         "Read-only: is everything as the tool would set it?",
         A::ReachesRecorder | A::OnlyReads,
         {DASKEL_FOLDER, LOGGER_FOLDER},
         checkSite,
         checkFields()},
        {Id::Restore,
         nullptr,
         Placement::ConsoleOnly,
         nullptr,
         "restore",
         "Take a recorded run back (see history): the files it replaced, the start parameters it set",
         static_cast<unsigned>(A::HasDryRun),
         {{Question::RunToRestore, std::nullopt, ParameterKind::Word, "RUN",
           "The id of the run to take back, as history lists it", nullptr, nullptr, true,
           "20261218T014452123Z-1a2b3c4d"},
          {Question::OverwriteChangedFiles, std::nullopt, ParameterKind::Flag, "--force",
           "Put back a file or the start parameters even when they were changed again after the run"},
          {Question::RestartService, std::nullopt, ParameterKind::Flag, "--restart",
           "Restart the recorder service after putting back its start parameters (interrupts recording)"},
          // A file is put back only where it is found: one written in a folder given for it, where that is given.
          DASKEL_FOLDER,
          LOGGER_FOLDER},
         journal::restoreRun},
    };
    return list;
}

// A repeated question leads to the parameter of the first one: RepeatedBridgePassword finds the
// "--bridge-password" entry, so one secret answers both. A parameter without a repetition holds
// nullopt there, which equals no question.
const Parameter* Command::parameterFor(Question question) const {
    // Taken by reference because the address of the element is returned; it stays valid as long as
    // this command and its parameter list are unchanged.
    for (const Parameter& parameter : parameters)
        if (parameter.question == question || parameter.repeatedAs == question)
            return &parameter;
    return nullptr;
}

const Command& command(Id id) {
    const std::vector<Command>& list = all();
    // Looked up by id and not by position, so the list can follow the window's order whatever the
    // order of the enum.
    const auto found = std::find_if(list.begin(), list.end(), [id](const Command& c) { return c.id == id; });
    // Reached only when an Id was added without its entry in the list: a programming error, not
    // something a user's input can cause.
    if (found == list.end())
        throw std::logic_error("a command missing from the list");
    return *found;
}

// One of the two recognising the call is enough. A call neither recognises counts as changing
// something, so a dry run holds it back; a new child program that only reads must be made known to
// one of them, or its answer will be missing in dry runs.
bool childRunOnlyReads(const std::string& program, const std::vector<std::string>& arguments) {
    return memory::readsOnly(program, arguments) || storage::readsOnly(program, arguments);
}

// CommandRun::execute puts every held-back call of a dry run through this and keeps those that
// give a change, so nullopt is the ordinary answer for other calls and not an error.
std::optional<StartParametersChange> startParametersSetBy(const std::string& program,
                                                          const std::vector<std::string>& arguments) {
    const std::optional<memory::ParameterChange> change = memory::parameterChangeOf(program, arguments);
    if (!change)
        return std::nullopt;
    return StartParametersChange{change->serviceName, change->parameters};
}

std::string fileAsShown(const std::string& bytes) {
    return withBridgePasswordsMasked(bytes);
}

// Complete only in this file; the header just declares it. The constructor and destructor of
// ConsoleJobs must therefore stay here, where the unique_ptr can destroy it.
struct ConsoleJobs::Parts {
    QThreadPool pool;
    // Goes before the pool: its requests are cancelled before the pool waits for them.
    storage::GarbageCollectJobs collections;
    // The pool is declared first and so is already constructed when the collections receive it.
    // Swapping the two members would break both this and the order in which they are destroyed.
    explicit Parts(const CancelToken& stopAll) : collections(pool, stopAll) {}
};

ConsoleJobs::ConsoleJobs(CancelToken stop) : session_(std::make_shared<Session>()) {
    // The token is moved into the session first and the parts are then built from the session's
    // copy, so requests and collections stop on the same token. `stop` must not be used after this
    // line.
    session_->cancel = std::move(stop);
    parts_ = std::make_unique<Parts>(session_->cancel);
    // The session only borrows this pointer; the collections belong to `parts_`.
    session_->collections = &parts_->collections;
}

// This body runs before any member is destroyed, so the pointer is cleared while the collections
// still exist.
ConsoleJobs::~ConsoleJobs() {
    // The collections go with this; the session, which may live on in the run that used it, no longer names them.
    session_->collections = nullptr;
}

void ConsoleJobs::waitForBackgroundJobs() {
    // A collection's outcome is queued to this thread: an event loop runs until the last has been shown. (Single
    // calls of processEvents would not do: on Windows one may wait although queued events are left.)
    if (parts_->collections.runningCount() == 0)
        return;
    // With nothing running the function has already returned: no further signal would come and the
    // loop would never end. An outcome arriving between that test and exec() is not lost, because
    // it is queued to this thread and delivered only once the loop runs.
    QEventLoop loop;
    QObject::connect(&parts_->collections, &storage::GarbageCollectJobs::allEnded, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace hvdlk::commands
