#pragma once

// Certificates in their PEM text form.

#include <optional>
#include <string>
#include <string_view>

namespace hvdlk::certificate {

// The DER bytes of the first certificate in a PEM text; nothing when there is none.
std::optional<std::string> derFromPem(std::string_view pem);

} // namespace hvdlk::certificate
