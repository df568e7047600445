#include "server/ExtraTrust.h"

namespace hvdlk {

// Schannel trusts the machine's certificate store, and nothing else is added.
void ExtraTrust::apply(CURL*) {}

} // namespace hvdlk
