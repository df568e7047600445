#pragma once

// The Reduce Memory Usage command: the recorder service's memory limit set to a quarter of the machine's
// memory (at least 1500 MiB), with up to three attempts of which only the last one reports a failure.

#include "common/CommandContext.h"

#include <cstdint>
#include <optional>

namespace hvdlk::memory {

// The handler of the Reduce Memory Usage button.
void tryUpdatingMemUsage(CommandContext& ctx);

// One attempt: the new limit in MiB on success, -1 when there is no Halvorn program folder (no further
// attempt makes sense), nothing when it failed. Failures are shown only when throwError is set; the missing
// program folder is always shown.
// evenWhenSet: a retry, which sets and restarts even when the parameters carry the limit already.
std::optional<std::int64_t> updateMemoryUsage(CommandContext& ctx, bool throwError, bool evenWhenSet = false);

} // namespace hvdlk::memory
