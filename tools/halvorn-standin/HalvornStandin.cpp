/*
 * Answers HTTPS requests for roles, users and a few maintenance operations from lists kept in
 * memory, and lets the caller change, drop or delay chosen answers. The server passes each request
 * to Impl::handle, which offers it to the intercept callback, records and counts it, waits if its
 * path is held, then checks the credentials, routes it and applies the changes ordered for it. The
 * public methods prepare or read the same state under the mutex that handle takes. Recorded
 * requests, roles and users survive a stop and a new start; reset clears them.
 */
#include "HalvornStandin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace hvdlk::standin {

namespace {

using nlohmann::ordered_json;

const char* const RESOURCE_TYPE = "application/vnd.kelvra.resource+json;version=5.11";
const std::string GC = "/system/5.11/gc/";

// The length test has to come first: std::equal with three iterators would read past the end of a
// shorter b. The casts are needed because std::tolower is undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// HTTP field names ignore letter case, hence sameText. The first match wins and a repeated field
// further on is ignored.
std::optional<std::string> findField(const HeaderFields& headers, std::string_view name) {
    for (const auto& [fieldName, value] : headers) {
        if (sameText(fieldName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Strict RFC 4648 decoding (standard alphabet, padding required); nullopt for anything else.
std::optional<std::string> decodeBase64(const std::string& text) {
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Empty text passes the length test and skips the loop, so it decodes to an empty string
    // rather than nullopt.
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned long group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only in the third or fourth place of the last group, so "QQ=="
            // passes; in "Q===" the first '=' falls through to the alphabet search and is refused.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const std::size_t value = ALPHABET.find(c);
            // The padding test refuses a letter after '=', as in "QQ=A".
            if (value == std::string::npos || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | value;
        }
        // The group holds 24 bits, and each '=' takes one byte off the end. "QWI=" gives the
        // values 16, 22, 8 and a zero for the padding: the top byte is 65 ('A'), the middle one 98
        // ('b'), and the last is left out, so the result is "Ab".
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            out += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xFF);
        }
    }
    return out;
}

HttpResponse text(int status, const std::string& body) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, body};
}

// The extra fields go after Content-Type; the 201 answers use them for Location.
HttpResponse resource(int status, const ordered_json& body, HeaderFields extra = {}) {
    HeaderFields headers = {{"Content-Type", RESOURCE_TYPE}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return {status, std::move(headers), body.dump()};
}

// The body as a JSON object with exactly these members, in this order, all strings.
std::optional<ordered_json> exactObject(const std::string& body, std::initializer_list<const char*> members) {
    // ordered_json keeps members in the order they were sent. The plain json type sorts them by
    // key, which would make the order test below meaningless.
    ordered_json object;
    try {
        object = ordered_json::parse(body);
    } catch (const ordered_json::exception&) {
        return std::nullopt;
    }
    // Equal sizes are also what lets the loop below advance both iterators together without
    // running off the member list.
    if (!object.is_object() || object.size() != members.size()) {
        return std::nullopt;
    }
    auto expected = members.begin();
    for (auto it = object.begin(); it != object.end(); ++it, ++expected) {
        if (it.key() != *expected || !it.value().is_string()) {
            return std::nullopt;
        }
    }
    return object;
}

// Starts at 1 to skip the leading slash: "/system/roles/7" gives "system", "roles", "7". A
// trailing slash adds an empty last part, so "/system/roles/" has three parts and is looked up as
// a role with no number, which ends in 404 instead of the list.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Digits alone are accepted, so a sign or a space gives nullopt. The limit of 15 digits keeps
// std::stoll from throwing on overflow, as a long long holds any 18-digit number.
std::optional<long long> number(const std::string& text) {
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(text);
}

} // namespace

struct HalvornStandin::Impl {
    StandinOptions options;
    std::unique_ptr<TlsHttpServer> server;

    // Guards the members below, down to roleIdForm. It is mutable, like the condition variable,
    // because const methods lock and wait too.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> requests;
    // How many requests each path has had since the last reset; handle and changeAnswer both
    // number requests by it.
    std::map<std::string, std::size_t> requestsPerPath;
    struct Override {
        // The absolute number of the request on its path, counted from 1, not the distance from
        // the time of the order.
        std::size_t at;
        AnswerChange change;
    };
    std::map<std::string, std::vector<Override>> overrides;
    std::set<std::string> heldPaths;
    std::size_t heldCount = 0;
    // Goes up with each release. A waiting request compares it with the value it saw on arrival,
    // so it still leaves if its path is held again before its thread wakes.
    unsigned long releases = 0;
    bool stopping = false;

    std::vector<Role> roles;
    std::vector<User> users;
    long long nextRoleId = 1;
    long long nextUserId = 1;
    RoleIdForm roleIdForm = RoleIdForm::Number;

    // Runs on the server's side for each request. From the lock onwards the mutex is held except
    // while waiting, so the route functions can use the lists freely and must not lock it
    // themselves.
    HttpResponse handle(const HttpRequest& request) {
        // An intercepted request returns before the lock: it is neither recorded nor counted, and
        // no hold or changed answer touches it.
        if (options.intercept) {
            if (std::optional<HttpResponse> answer = options.intercept(request))
                return *answer;
        }
        std::unique_lock<std::mutex> lock(mutex);
        requests.push_back({request.method, request.target, request.headers, request.body});
        const std::string path = requests.back().path();
        // Counted before the hold, so a request that is waiting already has its number and a
        // changeAnswer made meanwhile applies to later ones.
        const std::size_t nth = ++requestsPerPath[path];
        if (heldPaths.count(path) != 0) {
            ++heldCount;
            // Wakes waitUntilHeld, which shares this condition variable with the held requests;
            // hence notify_all, as a single wake-up could reach the wrong waiter.
            changed.notify_all();
            const unsigned long seen = releases;
            changed.wait(lock, [&] { return releases != seen || stopping; });
            --heldCount;
        }

        // The request is carried out before its answer is changed. A POST whose answer is turned
        // into a 500 or dropped has still created its role or user.
        HttpResponse response =
            authorised(request) || signsInAsUser(request, path) ? route(request, path) : refusal(request);
        // Several changes for the same request are applied in the order they were made, so a later
        // status or body replaces an earlier one.
        for (const Override& o : overrides[path]) {
            if (o.at == nth) {
                apply(o.change, response);
            }
        }
        if (options.log) {
            options.log(request.method + " " + request.target + " -> " +
                        (response.closeWithoutAnswer ? std::string("dropped") : std::to_string(response.status)));
        }
        return response;
    }

    static void apply(const AnswerChange& change, HttpResponse& response) {
        if (change.status) {
            response.status = *change.status;
        }
        // Fields are removed before the extra ones are added, so one change can replace a field:
        // remove Content-Type and add another value for it.
        for (const std::string& name : change.removedHeaders) {
            response.headers.erase(std::remove_if(response.headers.begin(), response.headers.end(),
                                                  [&](const auto& field) { return sameText(field.first, name); }),
                                   response.headers.end());
        }
        response.headers.insert(response.headers.end(), change.extraHeaders.begin(), change.extraHeaders.end());
        if (change.body) {
            response.body = *change.body;
        }
        // Assigned, not combined: a later change without drop for the same request cancels an
        // earlier drop.
        response.closeWithoutAnswer = change.drop;
    }

    struct Credentials {
        std::optional<std::string> name;
        std::optional<std::string> password;
    };
    // The user name and password a request carries, decoded; nothing for one it lacks or that does not decode.
    static Credentials credentials(const HttpRequest& request) {
        const auto user = findField(request.headers, "X-Lumora-User");
        const auto password = findField(request.headers, "X-Lumora-Password");
        if (!user || !password) {
            return {};
        }
        return {decodeBase64(*user), decodeBase64(*password)};
    }

    // A field that is absent or does not decode is nullopt, which never equals a string. The
    // constructor refuses empty administrator credentials, so empty header fields cannot match
    // either.
    bool authorised(const HttpRequest& request) const {
        const Credentials given = credentials(request);
        return given.name == options.adminUser && given.password == options.adminPassword;
    }

    // A user made on the server, linked to a role, with its password: it may read the system resource (signing in),
    // nothing more.
    bool signsInAsUser(const HttpRequest& request, const std::string& path) const {
        if (request.method != "GET" || path != "/system") {
            return false;
        }
        const Credentials given = credentials(request);
        return std::any_of(users.begin(), users.end(), [&](const User& u) {
            return given.name == u.name && given.password == u.password && u.roleId.has_value();
        });
    }

    // Fields that are present but do not decode count as wrong, not missing: 403 instead of 401.
    static HttpResponse refusal(const HttpRequest& request) {
        const bool missing =
            !findField(request.headers, "X-Lumora-User") || !findField(request.headers, "X-Lumora-Password");
        return missing ? text(401, "Credentials are missing\n") : text(403, "Wrong user name or password\n");
    }

    // The id as clients see it and must send it back: role 7 is "role-7" in the Text form,
    // otherwise "7".
    std::string roleIdText(const Role& role) const {
        return roleIdForm == RoleIdForm::Text ? "role-" + std::to_string(role.id) : std::to_string(role.id);
    }

    // The pointer goes into the vector and is good until roles grows or is cleared, so use it
    // under the same lock. If setNextRoleId led to equal ids, the earliest role is found.
    Role* findRole(long long id) {
        auto it = std::find_if(roles.begin(), roles.end(), [&](const Role& r) { return r.id == id; });
        return it == roles.end() ? nullptr : &*it;
    }

    User* findUser(long long id) {
        auto it = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.id == id; });
        return it == users.end() ? nullptr : &*it;
    }

    ordered_json roleJson(const Role& role) const {
        ordered_json json = {{"_type", "Role"}};
        if (roleIdForm == RoleIdForm::Number) {
            json["id"] = role.id;
        } else if (roleIdForm == RoleIdForm::Text) {
            json["id"] = roleIdText(role);
        }
        json["name"] = role.name;
        json["privileges"] = role.privileges;
        // Links carry the plain number in each id form, because rolesRoute accepts digits alone in
        // the path. In the Missing form they are the one place where the number appears.
        json["_links"] = {{"self", "/system/roles/" + std::to_string(role.id)},
                          {"/kelvra/rel/privileges", "/system/roles/" + std::to_string(role.id) + "/privileges"}};
        return json;
    }

    static ordered_json userJson(const User& user) {
        return {{"_type", "User"},
                {"id", user.id},
                {"name", user.name},
                {"_links",
                 {{"self", "/system/users/" + std::to_string(user.id)},
                  {"/kelvra/rel/auth", "/system/users/" + std::to_string(user.id) + "/auth"}}}};
    }

    HttpResponse route(const HttpRequest& request, const std::string& path) {
        const std::string& method = request.method;
        // Tested before the split into parts, since these paths also begin with "/system/" and
        // would end in the 404 below. rfind from position 0 is a prefix test.
        if (path.rfind(GC, 0) == 0) {
            return maintenance(request, path.substr(GC.size()));
        }
        const std::vector<std::string> parts = segments(path);
        if (parts.empty() || parts[0] != "system") {
            return text(404, "Not found\n");
        }
        if (parts.size() == 1) {
            if (method != "GET") {
                return text(405, "Method not allowed\n");
            }
            return resource(200, {{"_type", "System"},
                                  {"name", "Halvorn stand-in"},
                                  {"version", "5.11"},
                                  {"_links",
                                   {{"self", "/system"},
                                    {"/kelvra/rel/roles", "/system/roles"},
                                    {"/kelvra/rel/users", "/system/users"}}}});
        }
        if (parts[1] == "roles") {
            return rolesRoute(request, parts);
        }
        if (parts[1] == "users") {
            return usersRoute(request, parts);
        }
        return text(404, "Not found\n");
    }

    HttpResponse rolesRoute(const HttpRequest& request, const std::vector<std::string>& parts) {
        const std::string& method = request.method;
        if (parts.size() == 2) {
            if (method == "GET") {
                ordered_json list = ordered_json::array();
                for (const Role& role : roles) {
                    list.push_back(roleJson(role));
                }
                return resource(200, {{"_type", "RoleList"}, {"items", list}});
            }
            if (method != "POST") {
                return text(405, "Method not allowed\n");
            }
            // exactObject has proved that both members exist and are strings; the const operator[]
            // and the get calls below rely on that.
            const auto body = exactObject(request.body, {"_type", "name"});
            if (!body || (*body)["_type"] != "NewRole") {
                return text(400, "Expected a NewRole object\n");
            }
            const std::string name = (*body)["name"].get<std::string>();
            if (std::any_of(roles.begin(), roles.end(), [&](const Role& r) { return r.name == name; })) {
                return text(403, "A role with this name exists\n");
            }
            roles.push_back({nextRoleId++, name, {}});
            // Taken after push_back, which may move the whole vector and leave earlier references
            // dangling.
            const Role& role = roles.back();
            return resource(201, roleJson(role), {{"Location", "/system/roles/" + std::to_string(role.id)}});
        }
        const auto id = number(parts[2]);
        Role* role = id ? findRole(*id) : nullptr;
        if (!role) {
            return text(404, "No such role\n");
        }
        if (parts.size() == 3) {
            return method == "GET" ? resource(200, roleJson(*role)) : text(405, "Method not allowed\n");
        }
        if (parts.size() == 4 && parts[3] == "privileges") {
            if (method == "GET") {
                return resource(200, {{"_type", "PrivilegeList"}, {"items", role->privileges}});
            }
            if (method != "POST") {
                return text(405, "Method not allowed\n");
            }
            const auto body = exactObject(request.body, {"_type", "permission"});
            if (!body || (*body)["_type"] != "NewPrivilege") {
                return text(400, "Expected a NewPrivilege object\n");
            }
            // Repeated permissions are kept, one entry per POST. The location ends in the entry's
            // position counted from 1, so the second privilege of role 7 is
            // "/system/roles/7/privileges/2".
            role->privileges.push_back((*body)["permission"].get<std::string>());
            const std::string location =
                "/system/roles/" + std::to_string(role->id) + "/privileges/" + std::to_string(role->privileges.size());
            return resource(201, {{"_type", "Privilege"}, {"permission", role->privileges.back()}},
                            {{"Location", location}});
        }
        return text(404, "Not found\n");
    }

    HttpResponse usersRoute(const HttpRequest& request, const std::vector<std::string>& parts) {
        const std::string& method = request.method;
        if (parts.size() == 2) {
            if (method == "GET") {
                ordered_json list = ordered_json::array();
                for (const User& user : users) {
                    list.push_back(userJson(user));
                }
                return resource(200, {{"_type", "UserList"}, {"items", list}});
            }
            if (method != "POST") {
                return text(405, "Method not allowed\n");
            }
            // Strings are required here as well, so bypass_ldap sent as a JSON true gets 400 while
            // "True" is accepted.
            const auto body = exactObject(request.body, {"_type", "name", "password", "bypass_ldap"});
            if (!body || (*body)["_type"] != "NewUser") {
                return text(400, "Expected a NewUser object\n");
            }
            const std::string name = (*body)["name"].get<std::string>();
            if (std::any_of(users.begin(), users.end(), [&](const User& u) { return u.name == name; })) {
                return text(403, "A user with this name exists\n");
            }
            users.push_back({nextUserId++, name, (*body)["password"].get<std::string>(),
                             (*body)["bypass_ldap"].get<std::string>(), std::nullopt});
            const User& user = users.back();
            return resource(201, userJson(user), {{"Location", "/system/users/" + std::to_string(user.id)}});
        }
        const auto id = number(parts[2]);
        User* user = id ? findUser(*id) : nullptr;
        if (!user) {
            return text(404, "No such user\n");
        }
        if (parts.size() == 3) {
            return method == "GET" ? resource(200, userJson(*user)) : text(405, "Method not allowed\n");
        }
        if (parts.size() == 4 && parts[3] == "auth") {
            if (method == "GET") {
                // A user without a role answers with an empty value, not with an error.
                return resource(200, {{"_type", "Resource.String"}, {"value", user->roleId.value_or("")}});
            }
            if (method != "POST") {
                return text(405, "Method not allowed\n");
            }
            const auto body = exactObject(request.body, {"_type", "value"});
            if (!body || (*body)["_type"] != "Resource.String") {
                return text(400, "Expected a Resource.String object\n");
            }
            const std::string value = (*body)["value"].get<std::string>();
            // The value must match the id form in force now: with Text, "role-7" links role 7 and
            // "7" does not. With Missing no value is accepted, although roleIdText would still
            // yield a number.
            const bool known =
                roleIdForm != RoleIdForm::Missing &&
                std::any_of(roles.begin(), roles.end(), [&](const Role& r) { return roleIdText(r) == value; });
            if (!known) {
                return text(404, "No such role\n");
            }
            // From here on the user's own name and password pass signsInAsUser. The id is kept as
            // text, just as it was sent.
            user->roleId = value;
            return {204, {}, ""};
        }
        return text(404, "Not found\n");
    }

    HttpResponse maintenance(const HttpRequest& request, const std::string& operation) {
        // The operation is compared as a whole name without a query, so the parameters are read
        // from the full target.
        const std::size_t question = request.target.find('?');
        const std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
        if (operation == "force_collection") {
            if (request.method != "GET") {
                return text(405, "Method not allowed\n");
            }
            const std::string prefix = "volume_percentage=";
            const std::size_t amp = query.find('&');
            // Both parameters are needed, in this order. For
            // "volume_percentage=90&unlock_bookmarks=true" the prefix is 18 characters and the '&'
            // is at 20, leaving "90". The prefix has no '&', so once it matches the subtraction
            // cannot wrap. number is tested for having a value, so 0 passes.
            const bool valid =
                query.rfind(prefix, 0) == 0 && amp != std::string::npos &&
                number(query.substr(prefix.size(), amp - prefix.size())) &&
                (query.substr(amp + 1) == "unlock_bookmarks=true" || query.substr(amp + 1) == "unlock_bookmarks=false");
            return valid ? text(200, options.collectionAnswer) : text(400, "Bad collection parameters\n");
        }
        if (operation == "remove_rule_recordings" || operation == "remove_recorder_assignments") {
            return request.method == "DELETE" ? HttpResponse{204, {}, ""} : text(405, "Method not allowed\n");
        }
        return text(404, "Not found\n");
    }
};

HalvornStandin::HalvornStandin(StandinOptions options) : impl_(std::make_unique<Impl>()) {
    if (options.adminUser.empty() || options.adminPassword.empty()) {
        throw std::invalid_argument("the stand-in needs administrator credentials");
    }
    impl_->options = std::move(options);
}

// Members are destroyed in reverse order, so without this call the server would outlive the mutex
// and the lists that its handler uses.
HalvornStandin::~HalvornStandin() {
    stop();
}

void HalvornStandin::start() {
    if (impl_->server) {
        throw std::logic_error("the stand-in is already running");
    }
    {
        // A flag left over from an earlier stop would let requests on held paths pass without
        // waiting.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = false;
    }
    auto server =
        std::make_unique<TlsHttpServer>(impl_->options.certificateFile, impl_->options.keyFile,
                                        [this](const HttpRequest& request) { return impl_->handle(request); });
    if (!impl_->options.namedCertificateFile.empty()) {
        server->addNamedCertificate(impl_->options.namedCertificateFile, impl_->options.namedKeyFile);
    }
    server->listen(impl_->options.bindAddress, impl_->options.port);
    // Stored last: if a step above throws, server stays empty and start can be called again.
    // Requests may arrive before this line, which is fine because handle does not use server.
    impl_->server = std::move(server);
}

void HalvornStandin::stop() {
    if (!impl_->server) {
        return;
    }
    {
        // Held requests must be woken before the server is stopped, or their handlers could not
        // return. The lock ends with this block because those handlers need the mutex to finish.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        impl_->heldPaths.clear();
    }
    impl_->changed.notify_all();
    impl_->server->stop();
    impl_->server.reset();
}

const std::string& HalvornStandin::address() const {
    return impl_->options.bindAddress;
}

// The server is asked, not the options; 0 means that it is not running.
unsigned short HalvornStandin::port() const {
    return impl_->server ? impl_->server->port() : 0;
}

std::size_t HalvornStandin::connectionCount() const {
    return impl_->server ? impl_->server->connectionCount() : 0;
}

// Returns a copy made under the lock, so the caller can go through it while new requests come in.
std::vector<RecordedRequest> HalvornStandin::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<Role> HalvornStandin::roles() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->roles;
}

std::vector<User> HalvornStandin::users() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->users;
}

// Requests held at this moment are released and then answered from the emptied lists. heldCount is
// left alone: each woken request takes itself off, and setting it to 0 here would make those
// decrements wrap below zero.
void HalvornStandin::reset() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->heldPaths.clear();
    ++impl_->releases;
    impl_->changed.notify_all();
    impl_->requests.clear();
    impl_->requestsPerPath.clear();
    impl_->overrides.clear();
    impl_->roles.clear();
    impl_->users.clear();
    impl_->nextRoleId = 1;
    impl_->nextUserId = 1;
    impl_->roleIdForm = RoleIdForm::Number;
}

// The id is not compared with those in use; creation counts on from it, so 40 gives 40, 41 and so
// on until reset.
void HalvornStandin::setNextRoleId(long long id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->nextRoleId = id;
}

void HalvornStandin::setRoleIdForm(RoleIdForm form) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->roleIdForm = form;
}

// Unlike a POST, this does not look for an existing user of the same name. The user has no role
// yet, so it cannot sign in until one is linked through its auth path.
void HalvornStandin::addUser(const std::string& name, const std::string& password) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->users.push_back({impl_->nextUserId++, name, password, "True", std::nullopt});
}

void HalvornStandin::changeAnswer(const std::string& path, int nth, AnswerChange change) {
    // An interim (1xx) status cannot end an HTTP exchange, so it cannot be the answer.
    if (nth < 1 || (change.status && (*change.status < 200 || *change.status > 599))) {
        throw std::invalid_argument("changeAnswer needs nth >= 1 and a status from 200 to 599");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // nth counts from now: after 3 requests on the path, nth 1 means number 4. operator[] starts
    // an unseen path at 0.
    const std::size_t at = impl_->requestsPerPath[path] + static_cast<std::size_t>(nth);
    impl_->overrides[path].push_back({at, std::move(change)});
}

// The body remains the one the route produced; status and extra fields alone are changed.
void HalvornStandin::answerStatus(const std::string& path, int nth, int status, HeaderFields extraHeaders) {
    AnswerChange change;
    change.status = status;
    change.extraHeaders = std::move(extraHeaders);
    changeAnswer(path, nth, std::move(change));
}

void HalvornStandin::dropAnswer(const std::string& path, int nth) {
    AnswerChange change;
    change.drop = true;
    changeAnswer(path, nth, std::move(change));
}

// Affects requests that arrive after this call. Holding the same path twice is the same as once,
// and one releaseHeld ends both.
void HalvornStandin::holdRequests(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->heldPaths.insert(path);
}

// Counts waiting requests over all held paths together. Returns false if the limit passes first; a
// count of 0 is met at once.
bool HalvornStandin::waitUntilHeld(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->heldCount >= count; });
}

// Lets go of all paths, not one: waiting requests continue and later ones pass until holdRequests
// is called again.
void HalvornStandin::releaseHeld() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->heldPaths.clear();
        ++impl_->releases;
    }
    impl_->changed.notify_all();
}

} // namespace hvdlk::standin
