#pragma once

#include <string>

namespace hvdlk {

// The four fields of the main window as they stand when a command starts, used as typed.
struct SiteInfo {
    std::string ip;
    std::string port;
    std::string username;
    std::string password;
};

} // namespace hvdlk
