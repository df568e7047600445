#pragma once

// Every kind of message the tool shows, named where it is raised. The window shows a message's text; the console
// writes its code and its kind, which scripts bind to (texts may be reworded, a code keeps its meaning). No code
// is ever recovered from a text.

#include <string>
#include <vector>

namespace hvdlk {

// What a message means for the run, which is also its kind in the console's result.
enum class Meaning { Information, Success, Failure };

enum class Msg {
    // Connection
    Connected,
    Unauthorized,
    Forbidden,
    ServerError,
    HostNotFound,
    ConnectionFailed,
    Timeout,
    ConnectionClosed,
    InvalidAddress,
    InvalidPort,
    Waiting,
    StoppedWaiting,
    // Certificate
    CertificateUntrusted,
    CertificateExpired,
    CertificateNotYetValid,
    CertificateNameMismatch,
    CertificateRevoked,
    // Bridge
    AlreadyConfigured,
    BridgePasswordChanged,
    BridgeUserRefused,
    RoleCreated,
    RoleExists,
    UserCreated,
    UserExists,
    PasswordsDiffer,
    TooShort,
    AdminPanelOpen,
    CleaningUp,
    CleanupComplete,
    CleanupWouldComplete,
    // Daskel's files
    ConfigurationUpdated,
    ConfigurationWouldBeUpdated,
    ConfigurationNotUpdated,
    ConfigurationIncomplete,
    FileUpdated,
    FileNotFound,
    // Storage
    GarbageCollectionCompleted,
    GarbageCollectionFailed,
    TargetSizesUpdated,
    TargetSizesWouldBeUpdated,
    AssignmentsRemoved,
    AssignmentsNotRemoved,
    NotProServer,
    // Memory and service
    MemoryLimitSet,
    MemoryLimitAlreadySet,
    MemoryLimitRestarted,
    MemoryLimitWouldBeSet,
    MemoryLimitWouldBeRestarted,
    RecorderNotInstalled,
    NssmFailed,
    StartParametersUnusable,
    ServiceNotReady,
    // Check
    NotConfigured,
    OtherRecorder,
    ServiceNotRunning,
    MemoryLimitDiffers,
    MemoryLimitNotInEffect,
    TargetSizeDiffers,
    // The run
    ConfirmationNeeded,
    Cancelled,
    DryRun,
    NotAdministrator,
    AccessDenied,
    Usage,
    Unexpected,
    ResultNotWritten,
    // The journal
    JournalNotWritten,
    JournalIncomplete,
    JournalDamaged,
    RunNotFound,
    FileRestored,
    FileWouldBeRestored,
    AlreadyRestored,
    ChangedSince,
    ParametersRestored,
    NotRestorable,
    RecordsFolderUnsafe,
    RecordsFolderTakenBack,
    ProgramFolderWritable,
    // A failure that carries no code of its own, told with the command's.
    Failed,
};

struct MessageCode {
    Msg id;
    const char* code; // "ROLE_EXISTS": upper case, digits and underscores
    Meaning meaning;
    const char* concerning; // the group the documentation lists it under
};

// Every message, in the order of Msg.
const std::vector<MessageCode>& allMessageCodes();
const MessageCode& messageCode(Msg id);
// "info", "success" or "error".
const char* kindOf(Meaning meaning);

} // namespace hvdlk
