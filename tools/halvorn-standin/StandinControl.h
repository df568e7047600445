#pragma once

// The control requests of the stand-in program (halvorn-standin --control-token-file): how a test in another
// process reads what the stand-in recorded and tells it what to do, and the JSON form of what goes over them.
// The program answers them (main.cpp); tests/support/RemoteStandin sends them. Every one carries the token in
// the field TOKEN_FIELD and goes to PREFIX + its name:
//   POST reset               forget every request, role, user, answer change and hold
//   GET  requests            every request recorded, in the order they arrived
//   GET  roles, GET users    what was made on the server
//   GET  connections         {"count": N}, the connections accepted, control requests' own included
//   POST next-role-id        {"id": N}
//   POST role-id-form        {"form": "number" | "text" | "missing"}
//   POST add-user            {"name": ..., "password": ...}
//   POST change-answer       {"path", "nth", "change": {"status", "extraHeaders", "removedHeaders", "body", "drop"}}
//   POST hold?path=PATH      hold requests to PATH until released
//   GET  held                {"held": true} once a request is held, false after 30 seconds
//   POST release             let held requests go on

#include "StandinModel.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace hvdlk::standin::control {

inline const std::string PREFIX = "/standin/";
inline const std::string TOKEN_FIELD = "X-Standin-Control";

using Json = nlohmann::ordered_json;

inline Json fieldsToJson(const HeaderFields& fields) {
    Json list = Json::array();
    for (const auto& [name, value] : fields)
        list.push_back(Json::array({name, value}));
    return list;
}

inline HeaderFields fieldsFromJson(const Json& list) {
    HeaderFields fields;
    for (const auto& field : list)
        fields.emplace_back(field.at(0).get<std::string>(), field.at(1).get<std::string>());
    return fields;
}

inline Json toJson(const RecordedRequest& request) {
    return {{"method", request.method},
            {"target", request.target},
            {"headers", fieldsToJson(request.headers)},
            {"body", request.body}};
}

inline RecordedRequest requestFromJson(const Json& json) {
    return {json.at("method").get<std::string>(), json.at("target").get<std::string>(),
            fieldsFromJson(json.at("headers")), json.at("body").get<std::string>()};
}

inline Json toJson(const Role& role) {
    return {{"id", role.id}, {"name", role.name}, {"privileges", role.privileges}};
}

inline Role roleFromJson(const Json& json) {
    return {json.at("id").get<long long>(), json.at("name").get<std::string>(),
            json.at("privileges").get<std::vector<std::string>>()};
}

inline Json toJson(const User& user) {
    return {{"id", user.id},
            {"name", user.name},
            {"password", user.password},
            {"bypassLdap", user.bypassLdap},
            {"roleId", user.roleId ? Json(*user.roleId) : Json()}};
}

inline User userFromJson(const Json& json) {
    User user{json.at("id").get<long long>(), json.at("name").get<std::string>(),
              json.at("password").get<std::string>(), json.at("bypassLdap").get<std::string>(), std::nullopt};
    if (!json.at("roleId").is_null())
        user.roleId = json.at("roleId").get<std::string>();
    return user;
}

inline Json toJson(const AnswerChange& change) {
    return {{"status", change.status ? Json(*change.status) : Json()},
            {"extraHeaders", fieldsToJson(change.extraHeaders)},
            {"removedHeaders", change.removedHeaders},
            {"body", change.body ? Json(*change.body) : Json()},
            {"drop", change.drop}};
}

inline AnswerChange changeFromJson(const Json& json) {
    AnswerChange change;
    if (!json.at("status").is_null())
        change.status = json.at("status").get<int>();
    change.extraHeaders = fieldsFromJson(json.at("extraHeaders"));
    change.removedHeaders = json.at("removedHeaders").get<std::vector<std::string>>();
    if (!json.at("body").is_null())
        change.body = json.at("body").get<std::string>();
    change.drop = json.at("drop").get<bool>();
    return change;
}

// A list of what the stand-in keeps (requests, roles, users), each in its JSON form.
template <typename Items> Json listToJson(const Items& items) {
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(toJson(item));
    return list;
}

inline const char* formName(RoleIdForm form) {
    switch (form) {
    case RoleIdForm::Number:
        return "number";
    case RoleIdForm::Text:
        return "text";
    case RoleIdForm::Missing:
        break;
    }
    return "missing";
}

inline RoleIdForm formFromName(const std::string& name) {
    for (RoleIdForm form : {RoleIdForm::Number, RoleIdForm::Text, RoleIdForm::Missing})
        if (name == formName(form))
            return form;
    throw std::invalid_argument("no role id form " + name);
}

} // namespace hvdlk::standin::control
