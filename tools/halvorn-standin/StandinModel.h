#pragma once

// What the recording server's stand-in keeps and what a test can tell it: shared by the stand-in itself and by
// the client that drives it from another process (tests/support/RemoteStandin), so it needs neither sockets
// nor TLS.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk::standin {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;   // path with query, as sent
    HeaderFields headers; // in the order they arrived
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
    // Value of the first field called `name`, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [field, value] : headers)
            if (field.size() == name.size() && std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        return std::nullopt;
    }
};

struct Role {
    long long id = 0;
    std::string name;
    std::vector<std::string> privileges; // in the order they were added
};

struct User {
    long long id = 0;
    std::string name;
    std::string password;
    std::string bypassLdap;
    std::optional<std::string> roleId; // the value the user was linked with
};

// How a role resource shows its id: a JSON number, a JSON string "role-{n}", or not at all.
enum class RoleIdForm { Number, Text, Missing };

// A change to the answer of one request, made after the request was carried out as usual.
struct AnswerChange {
    std::optional<int> status;               // 200..599
    HeaderFields extraHeaders;               // added behind the answer's own
    std::vector<std::string> removedHeaders; // names of the answer's own fields to leave out, in any case
    std::optional<std::string> body;         // in place of the answer's own
    bool drop = false;                       // no answer: the connection is closed instead
};

} // namespace hvdlk::standin
