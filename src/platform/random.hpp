#pragma once

// Random text from the system's generator: hex tokens and temporary-file names.

#include <cstddef>
#include <string>

namespace sorvel::platform {

// Cryptographically strong random bytes written as lower-case hex digits
// (2 digits per byte). Aborts only when the system's generator is broken.
std::string random_hex(std::size_t bytes);

// Random characters from [A-Za-z0-9], for temporary file names.
std::string random_alphanumeric(std::size_t count);

}  // namespace sorvel::platform
