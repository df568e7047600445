/*
 * Holds one table that gives each message id its code, its meaning and its group, and checks the
 * table before anyone can read it. The first call of allMessageCodes builds it and requires every
 * row to stand at the index equal to its id's enum value. messageCode relies on that and finds a
 * row by position, without a search. kindOf stands apart from the table and turns a meaning into a
 * word.
 */
#include "common/Message.h"

#include <stdexcept>

namespace hvdlk {

namespace {

// Short forms for the table's third column. The meaning is fixed for each message here, not chosen
// where it is raised: ROLE_EXISTS is a failure, ROLE_CREATED plain information.
constexpr Meaning I = Meaning::Information;
constexpr Meaning S = Meaning::Success;
constexpr Meaning F = Meaning::Failure;

// Texts for the table's fourth column, shared by the rows so that a group is worded in one place.
// A row's group does not follow from its position: FAILED stands last, after the journal's rows,
// yet belongs to the run.
constexpr const char* CONNECTION = "Connection";
constexpr const char* CERTIFICATE = "Certificate";
constexpr const char* BRIDGE = "Bridge";
constexpr const char* FILES = "Daskel's files";
constexpr const char* STORAGE = "Storage";
constexpr const char* MEMORY = "Memory and service";
constexpr const char* CHECK = "Check findings";
constexpr const char* RUN = "The run";
constexpr const char* JOURNAL = "The journal";

} // namespace

const std::vector<MessageCode>& allMessageCodes() {
    // Built once, on the first call; C++ makes other threads that arrive meanwhile wait. If the
    // check throws, the list stays unbuilt: that caller gets the exception, and the next call
    // tries again.
    static const std::vector<MessageCode> codes = [] {
        // A new row must go where its id stands in Msg. The row repeats the id, which its position
        // already implies, so that the check below has something to compare.
        std::vector<MessageCode> list = {
            {Msg::Connected, "CONNECTED", I, CONNECTION},
            {Msg::Unauthorized, "UNAUTHORIZED", F, CONNECTION},
            {Msg::Forbidden, "FORBIDDEN", F, CONNECTION},
            {Msg::ServerError, "SERVER_ERROR", F, CONNECTION},
            {Msg::HostNotFound, "HOST_NOT_FOUND", F, CONNECTION},
            {Msg::ConnectionFailed, "CONNECTION_FAILED", F, CONNECTION},
            {Msg::Timeout, "TIMEOUT", F, CONNECTION},
            {Msg::ConnectionClosed, "CONNECTION_CLOSED", F, CONNECTION},
            {Msg::InvalidAddress, "INVALID_ADDRESS", F, CONNECTION},
            {Msg::InvalidPort, "INVALID_PORT", F, CONNECTION},
            {Msg::Waiting, "WAITING", I, CONNECTION},
            {Msg::StoppedWaiting, "STOPPED_WAITING", I, CONNECTION},
            {Msg::CertificateUntrusted, "CERTIFICATE_UNTRUSTED", F, CERTIFICATE},
            {Msg::CertificateExpired, "CERTIFICATE_EXPIRED", F, CERTIFICATE},
            {Msg::CertificateNotYetValid, "CERTIFICATE_NOT_YET_VALID", F, CERTIFICATE},
            {Msg::CertificateNameMismatch, "CERTIFICATE_NAME_MISMATCH", F, CERTIFICATE},
            {Msg::CertificateRevoked, "CERTIFICATE_REVOKED", F, CERTIFICATE},
            {Msg::AlreadyConfigured, "ALREADY_CONFIGURED", I, BRIDGE},
            {Msg::BridgePasswordChanged, "BRIDGE_PASSWORD_CHANGED", I, BRIDGE},
            {Msg::BridgeUserRefused, "BRIDGE_USER_REFUSED", I, BRIDGE},
            {Msg::RoleCreated, "ROLE_CREATED", I, BRIDGE},
            {Msg::RoleExists, "ROLE_EXISTS", F, BRIDGE},
            {Msg::UserCreated, "USER_CREATED", S, BRIDGE},
            {Msg::UserExists, "USER_EXISTS", F, BRIDGE},
            {Msg::PasswordsDiffer, "PASSWORDS_DIFFER", F, BRIDGE},
            {Msg::TooShort, "TOO_SHORT", F, BRIDGE},
            {Msg::AdminPanelOpen, "ADMIN_PANEL_OPEN", F, BRIDGE},
            {Msg::CleaningUp, "CLEANING_UP", I, BRIDGE},
            {Msg::CleanupComplete, "CLEANUP_COMPLETE", I, BRIDGE},
            {Msg::CleanupWouldComplete, "CLEANUP_WOULD_COMPLETE", I, BRIDGE},
            {Msg::ConfigurationUpdated, "CONFIGURATION_UPDATED", S, FILES},
            {Msg::ConfigurationWouldBeUpdated, "CONFIGURATION_WOULD_BE_UPDATED", S, FILES},
            {Msg::ConfigurationNotUpdated, "CONFIGURATION_NOT_UPDATED", F, FILES},
            {Msg::ConfigurationIncomplete, "CONFIGURATION_INCOMPLETE", F, FILES},
            {Msg::FileUpdated, "FILE_UPDATED", I, FILES},
            {Msg::FileNotFound, "FILE_NOT_FOUND", F, FILES},
            {Msg::GarbageCollectionCompleted, "GARBAGE_COLLECTION_COMPLETED", S, STORAGE},
            {Msg::GarbageCollectionFailed, "GARBAGE_COLLECTION_FAILED", F, STORAGE},
            {Msg::TargetSizesUpdated, "TARGET_SIZES_UPDATED", I, STORAGE},
            {Msg::TargetSizesWouldBeUpdated, "TARGET_SIZES_WOULD_BE_UPDATED", I, STORAGE},
            {Msg::AssignmentsRemoved, "ASSIGNMENTS_REMOVED", I, STORAGE},
            {Msg::AssignmentsNotRemoved, "ASSIGNMENTS_NOT_REMOVED", F, STORAGE},
            {Msg::NotProServer, "NOT_PROSERVER", I, STORAGE},
            {Msg::MemoryLimitSet, "MEMORY_LIMIT_SET", I, MEMORY},
            {Msg::MemoryLimitAlreadySet, "MEMORY_LIMIT_ALREADY_SET", I, MEMORY},
            {Msg::MemoryLimitRestarted, "MEMORY_LIMIT_RESTARTED", I, MEMORY},
            {Msg::MemoryLimitWouldBeSet, "MEMORY_LIMIT_WOULD_BE_SET", I, MEMORY},
            {Msg::MemoryLimitWouldBeRestarted, "MEMORY_LIMIT_WOULD_BE_RESTARTED", I, MEMORY},
            {Msg::RecorderNotInstalled, "RECORDER_NOT_INSTALLED", F, MEMORY},
            {Msg::NssmFailed, "NSSM_FAILED", F, MEMORY},
            {Msg::StartParametersUnusable, "START_PARAMETERS_UNUSABLE", F, MEMORY},
            {Msg::ServiceNotReady, "SERVICE_NOT_READY", F, MEMORY},
            {Msg::NotConfigured, "NOT_CONFIGURED", F, CHECK},
            {Msg::OtherRecorder, "OTHER_RECORDER", F, CHECK},
            {Msg::ServiceNotRunning, "SERVICE_NOT_RUNNING", F, CHECK},
            {Msg::MemoryLimitDiffers, "MEMORY_LIMIT_DIFFERS", F, CHECK},
            {Msg::MemoryLimitNotInEffect, "MEMORY_LIMIT_NOT_IN_EFFECT", F, CHECK},
            {Msg::TargetSizeDiffers, "TARGET_SIZE_DIFFERS", F, CHECK},
            {Msg::ConfirmationNeeded, "CONFIRMATION_NEEDED", F, RUN},
            {Msg::Cancelled, "CANCELLED", I, RUN},
            {Msg::DryRun, "DRY_RUN", I, RUN},
            {Msg::NotAdministrator, "NOT_ADMINISTRATOR", F, RUN},
            {Msg::AccessDenied, "ACCESS_DENIED", F, RUN},
            {Msg::Usage, "USAGE", F, RUN},
            {Msg::Unexpected, "UNEXPECTED", F, RUN},
            {Msg::ResultNotWritten, "RESULT_NOT_WRITTEN", F, RUN},
            {Msg::JournalNotWritten, "JOURNAL_NOT_WRITTEN", F, JOURNAL},
            {Msg::JournalIncomplete, "JOURNAL_INCOMPLETE", I, JOURNAL},
            {Msg::JournalDamaged, "JOURNAL_DAMAGED", I, JOURNAL},
            {Msg::RunNotFound, "RUN_NOT_FOUND", F, JOURNAL},
            {Msg::FileRestored, "FILE_RESTORED", I, JOURNAL},
            {Msg::FileWouldBeRestored, "FILE_WOULD_BE_RESTORED", I, JOURNAL},
            {Msg::AlreadyRestored, "ALREADY_RESTORED", I, JOURNAL},
            {Msg::ChangedSince, "CHANGED_SINCE", F, JOURNAL},
            {Msg::ParametersRestored, "PARAMETERS_RESTORED", I, JOURNAL},
            {Msg::NotRestorable, "NOT_RESTORABLE", I, JOURNAL},
            {Msg::RecordsFolderUnsafe, "RECORDS_FOLDER_UNSAFE", F, JOURNAL},
            {Msg::RecordsFolderTakenBack, "RECORDS_FOLDER_TAKEN_BACK", I, JOURNAL},
            {Msg::ProgramFolderWritable, "PROGRAM_FOLDER_WRITABLE", I, JOURNAL},
            {Msg::Failed, "FAILED", F, RUN},
        };
        // Were the first two rows swapped, index 0 would hold an id of value 1, and the exception
        // would name UNAUTHORIZED. A row left out or doubled in the middle shifts those after it
        // and is caught the same way. The loop runs over rows, not ids, so an id past the last row
        // is met only in messageCode.
        for (std::size_t at = 0; at < list.size(); ++at)
            if (static_cast<std::size_t>(list[at].id) != at)
                throw std::logic_error(std::string("the message codes are out of order at ") + list[at].code);
        return list;
    }();
    return codes;
}

const MessageCode& messageCode(Msg id) {
    // at() makes an id beyond the table throw std::out_of_range instead of reading outside the
    // list. The first lookup may also be what builds the table, so the logic_error for a misplaced
    // row can come from here too.
    return allMessageCodes().at(static_cast<std::size_t>(id));
}

const char* kindOf(Meaning meaning) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a Meaning is added. Failure leaves the switch for the last return, and so would a
    // value without a case, which then reads as "error" rather than as a success.
    switch (meaning) {
    case Meaning::Information:
        return "info";
    case Meaning::Success:
        return "success";
    case Meaning::Failure:
        break;
    }
    return "error";
}

} // namespace hvdlk
