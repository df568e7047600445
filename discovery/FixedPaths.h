#pragma once

// The fixed places where the two products keep their files.

namespace hvdlk {

inline constexpr const char* VMS_DAEMON_CONFIG_PATH =
    "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg";
inline constexpr const char* VMS_DAEMON_CONFIG_NAME = "VmsDaemonConfig.cfg";
// Below every present drive: "{drive}\Program Files\Morvane".
inline constexpr const char* MORVANE_PROGRAM_FOLDER = "\\Program Files\\Morvane";
// The server's own folder below it, where the live daemon configuration lies.
inline constexpr const char* DASKEL_SERVER_FOLDER = "Morvane Daskel Server";
inline constexpr const char* DAEMON_LOGGER_PATH = "C:\\ProgramData\\Morvane\\DaemonLogger.xml";
inline constexpr const char* DAEMON_LOGGER_NAME = "DaemonLogger.xml";
inline constexpr const char* PROGRAM_FILES = "C:\\Program Files";
inline constexpr const char* PROGRAM_DATA = "C:\\ProgramData";
inline constexpr const char* MORVANE_CONFIG_FOLDER = "C:\\MorvaneConfig";
inline constexpr const char* DATA_STORE_LOCATOR_NAME = "DataStore.mvlocate";
inline constexpr const char* PROSERVER_NSSM_FOLDER = "C:\\ProgramData\\Kelvra\\ProServer\\bin";
inline constexpr const char* STORAGE_NSSM_FOLDER = "C:\\ProgramData\\Kelvra\\Storage\\bin";
inline constexpr const char* ADMIN_PANEL_PROGRAM = "VmsAdminPanel.exe";

} // namespace hvdlk
