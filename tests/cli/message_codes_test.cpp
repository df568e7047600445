// The one list of message codes: every kind of message has a code of its own, raised with it, and the published
// schema and the README list exactly the same codes, the README by the same groups.

#include "commands/Commands.h"
#include "common/Message.h"
#include "common/OperationError.h"
#include "server/ConnectionUtil.h"
#include "xml/XmlReader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

namespace hvdlk {
namespace {

std::string sourceFile(const std::string& name) {
    std::ifstream in(std::string(HVDLK_SOURCE) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MessageCodes, EachKindOfMessageHasItsCode) {
    const std::regex form("[A-Z][A-Z0-9_]*");
    std::set<std::string> codes;
    for (const MessageCode& code : allMessageCodes()) {
        EXPECT_TRUE(std::regex_match(code.code, form)) << code.code;
        EXPECT_TRUE(codes.insert(code.code).second) << "twice: " << code.code;
        EXPECT_EQ(&messageCode(code.id), &code) << code.code;
    }
    EXPECT_STREQ(kindOf(messageCode(Msg::CleanupComplete).meaning), "info");
    EXPECT_STREQ(kindOf(messageCode(Msg::UserCreated).meaning), "success");
    EXPECT_STREQ(kindOf(messageCode(Msg::Forbidden).meaning), "error");
}

// A code added to the list and not to the schema or the README (or the other way round) fails here.
TEST(MessageCodes, TheSchemaAndTheReadmeListTheSameCodes) {
    std::set<std::string> listed;
    std::map<std::string, std::set<std::string>> byGroup;
    for (const MessageCode& code : allMessageCodes()) {
        listed.insert(code.code);
        byGroup[code.concerning].insert(code.code);
    }

    const auto schema = nlohmann::json::parse(sourceFile("docs/console-result.schema.json"));
    const auto codeEnum = schema["properties"]["messages"]["items"]["properties"]["code"]["enum"];
    EXPECT_EQ(codeEnum.get<std::set<std::string>>(), listed);
    const auto findingCodes = schema["properties"]["items"]["items"]["properties"]["code"]["enum"];
    EXPECT_EQ(findingCodes.get<std::set<std::string>>(), listed);

    // The README's table: "| Group | `CODE`, `CODE` |" rows after its "| Concerning | Codes |" header.
    const std::string readme = sourceFile("README.md");
    const std::size_t table = readme.find("| Concerning | Codes |");
    ASSERT_NE(table, std::string::npos);
    std::map<std::string, std::set<std::string>> documented;
    std::size_t at = readme.find('\n', readme.find('\n', table) + 1) + 1;
    const std::regex quoted("`([A-Z][A-Z0-9_]*)`");
    while (at < readme.size() && readme[at] == '|') {
        const std::size_t end = readme.find('\n', at);
        const std::string row = readme.substr(at, end - at);
        const std::size_t split = row.find('|', 1);
        std::string group = row.substr(1, split - 1);
        group = group.substr(group.find_first_not_of(' '));
        group = group.substr(0, group.find_last_not_of(' ') + 1);
        const std::string cells = row.substr(split);
        for (auto match = std::sregex_iterator(cells.begin(), cells.end(), quoted); match != std::sregex_iterator();
             ++match)
            documented[group].insert((*match)[1]);
        at = end + 1;
    }
    EXPECT_EQ(documented, byGroup);
}

// Failures are raised with their code; one raised without takes the fallback its reporter gives.
TEST(MessageCodes, FailuresCarryTheCodeTheyWereRaisedWith) {
    const std::runtime_error uncoded("something");
    EXPECT_EQ(codeOf(uncoded, Msg::AssignmentsNotRemoved), Msg::AssignmentsNotRemoved);
    EXPECT_EQ(codeOf(OperationError("no code"), Msg::Failed), Msg::Failed);
    EXPECT_EQ(codeOf(ConnectionUtil::StatusError(401, "Status code: 401: Unauthorized"), Msg::Failed),
              Msg::Unauthorized);
    EXPECT_EQ(codeOf(ConnectionUtil::StatusError(403, "x"), Msg::Failed), Msg::Forbidden);
    EXPECT_EQ(codeOf(ConnectionUtil::StatusError(500, "x"), Msg::Failed), Msg::ServerError);
    EXPECT_EQ(codeOf(ConnectionUtil::EntryExistsError(Msg::UserExists, "x"), Msg::Failed), Msg::UserExists);
    EXPECT_EQ(codeOf(MissingFileError("x"), Msg::Failed), Msg::FileNotFound);
    EXPECT_EQ(codeOf(IncompleteDocumentError("x"), Msg::Failed), Msg::ConfigurationIncomplete);
    // A platform failure for want of rights has its code; any other takes the fallback.
    EXPECT_EQ(codeOf(PlatformError("Access is denied.", PlatformError::Kind::AccessDenied), Msg::Failed),
              Msg::AccessDenied);
    EXPECT_EQ(codeOf(PlatformError("gone", PlatformError::Kind::NotFound), Msg::NssmFailed), Msg::NssmFailed);
    // A user name that reads like another message changes nothing: the code is not in the text.
    EXPECT_EQ(codeOf(ConnectionUtil::EntryExistsError(Msg::UserExists, "username nssm.exe not found already exists"),
                     Msg::Failed),
              Msg::UserExists);
}

} // namespace
} // namespace hvdlk

namespace hvdlk {
namespace {

// The fields every result holds, written by the console itself; every other field of the schema is a command's own.
const std::set<std::string> EVERY_RESULTS_FIELDS{"schemaVersion",
                                                 "toolVersion",
                                                 "computer",
                                                 "verb",
                                                 "ok",
                                                 "exitCode",
                                                 "changed",
                                                 "dryRun",
                                                 "runId",
                                                 "startTime",
                                                 "durationMs",
                                                 "recorded",
                                                 "messages",
                                                 "filesChanged",
                                                 "filesThatWouldChange",
                                                 "recorderRequests",
                                                 "recorderRequestsThatWouldBeSent",
                                                 "diffs",
                                                 "startParameters",
                                                 "runs",
                                                 "run"};

// The schema's "then": required fields for a verb under a condition on another field of the result.
std::set<std::string> requiredFor(const nlohmann::json& schema, const std::string& verb, const char* when) {
    for (const auto& rule : schema["allOf"]) {
        const auto& condition = rule["if"]["properties"];
        if (!condition.contains("verb") || condition["verb"]["const"] != verb || !condition.contains(when))
            continue;
        return rule["then"]["required"].get<std::set<std::string>>();
    }
    return {};
}

// A field added to a command and not to the schema (or the other way round), or declared otherwise, fails here.
TEST(ResultFields, TheSchemaHasEachCommandsFieldsAsTheCommandDeclaresThem) {
    const auto schema = nlohmann::json::parse(sourceFile("docs/console-result.schema.json"));
    std::set<std::string> declared;
    for (const commands::Command& command : commands::all()) {
        std::set<std::string> whenSucceeded;
        std::set<std::string> unlessUsage;
        for (const commands::ResultField& field : command.results) {
            declared.insert(field.name);
            ASSERT_TRUE(schema["properties"].contains(field.name)) << command.verb << ": " << field.name;
            const auto& property = schema["properties"][field.name];
            std::string type;
            if (property["type"].is_array())
                for (const auto& one : property["type"])
                    type += (type.empty() ? "" : "|") + one.get<std::string>();
            else
                type = property["type"];
            EXPECT_EQ(type, field.type) << command.verb << ": " << field.name;
            EXPECT_EQ(property.value("description", ""), field.meaning) << command.verb << ": " << field.name;
            if (field.presence == commands::Presence::WhenSucceeded)
                whenSucceeded.insert(field.name);
            if (field.presence == commands::Presence::UnlessUsageError)
                unlessUsage.insert(field.name);
        }
        EXPECT_EQ(requiredFor(schema, command.verb, "ok"), whenSucceeded) << command.verb;
        EXPECT_EQ(requiredFor(schema, command.verb, "exitCode"), unlessUsage) << command.verb;
    }
    for (const auto& [name, property] : schema["properties"].items())
        EXPECT_TRUE(EVERY_RESULTS_FIELDS.count(name) != 0 || declared.count(name) != 0)
            << name << " is in the schema, but no command declares it";
}

} // namespace
} // namespace hvdlk
