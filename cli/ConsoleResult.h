#pragma once

// The result of a console run in its two forms: the JSON object scripts read (docs/console-result.schema.json) and
// the lines a person reads after the messages.

#include "cli/ConsoleFeedback.h"
#include "cli/ConsoleRun.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace hvdlk::cli {

using Json = nlohmann::ordered_json;

// One message in the result's form.
Json messageJson(const Message& message);

Json resultJson(const Options& options, const std::string& toolVersion, const std::string& computer,
                const std::vector<Message>& messages, const Run& run);

// The lines after the messages: a check's findings, a dry run's diffs and start parameters, and whether anything
// changed.
void printResult(std::ostream& out, const Options& options, const Run& run);

} // namespace hvdlk::cli
