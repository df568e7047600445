#include "tests/support/RemoteStandin.h"

#include "StandinControl.h"
#include "common/OperationError.h"
#include "server/HttpsSession.h"

namespace hvdlk::test {

namespace control = standin::control;
using Json = nlohmann::ordered_json;

RemoteStandin::RemoteStandin(unsigned short port, std::string token, std::string address)
    : port_(port), token_(std::move(token)), address_(std::move(address)) {}

Json RemoteStandin::control(bool post, const std::string& what, const Json& body) const {
    HttpsSession session;
    // Counted before sending, so a request that is answered with a refusal counts too: its
    // connection was made all the same.
    ++controlConnections_;
    const ServerResponse answer =
        session.send(post ? HttpsSession::Method::Post : HttpsSession::Method::Get,
                     "https://" + (address_.find(':') == std::string::npos ? address_ : "[" + address_ + "]") + ":" +
                         std::to_string(port_) + control::PREFIX + what,
                     {{control::TOKEN_FIELD, token_}, {"Content-Type", "application/json"}},
                     body.is_null() ? std::string() : body.dump());
    if (answer.statusCode != 200)
        throw OperationError("stand-in control " + what + ": " + std::to_string(answer.statusCode) + " " + answer.body);
    // parse() throws on empty text, so even a change whose result is dropped needs JSON in its
    // answer.
    return Json::parse(answer.body);
}

std::size_t RemoteStandin::connectionCount() const {
    // The one asked over is counted too.
    return control(false, "connections").at("count").get<std::size_t>() - connectionsBefore_ - controlConnections_;
}

std::vector<standin::RecordedRequest> RemoteStandin::requests() const {
    std::vector<standin::RecordedRequest> list;
    for (const auto& request : control(false, "requests"))
        list.push_back(control::requestFromJson(request));
    return list;
}

std::vector<standin::Role> RemoteStandin::roles() const {
    std::vector<standin::Role> list;
    for (const auto& role : control(false, "roles"))
        list.push_back(control::roleFromJson(role));
    return list;
}

std::vector<standin::User> RemoteStandin::users() const {
    std::vector<standin::User> list;
    for (const auto& user : control(false, "users"))
        list.push_back(control::userFromJson(user));
    return list;
}

void RemoteStandin::reset() {
    control(true, "reset");
    // The connection this question uses is already in the new baseline, so the tally is zeroed
    // after it; zeroing first would subtract it twice.
    connectionsBefore_ = control(false, "connections").at("count").get<std::size_t>();
    controlConnections_ = 0;
}

void RemoteStandin::setNextRoleId(long long id) {
    control(true, "next-role-id", {{"id", id}});
}

void RemoteStandin::setRoleIdForm(standin::RoleIdForm form) {
    control(true, "role-id-form", {{"form", control::formName(form)}});
}

void RemoteStandin::addUser(const std::string& name, const std::string& password) {
    control(true, "add-user", {{"name", name}, {"password", password}});
}

void RemoteStandin::changeAnswer(const std::string& path, int nth, standin::AnswerChange change) {
    control(true, "change-answer", {{"path", path}, {"nth", nth}, {"change", control::toJson(change)}});
}

void RemoteStandin::holdRequests(const std::string& path) {
    control(true, "hold?path=" + path);
}

bool RemoteStandin::waitUntilHeld() {
    return control(false, "held").at("held").get<bool>();
}

void RemoteStandin::releaseHeld() {
    control(true, "release");
}

} // namespace hvdlk::test
