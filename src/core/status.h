// An operation that succeeds with nothing or fails with a displayable text.
#pragma once

#include <expected>
#include <string>

namespace tarvik {

using Status = std::expected<void, std::string>;

}  // namespace tarvik
