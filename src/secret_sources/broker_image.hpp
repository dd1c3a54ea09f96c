#pragma once

// The broker program this application was built with (generated at build
// time from the broker target, see credentials-broker/CMakeLists.txt).

#include <string_view>

namespace sorvel::secret_sources {

// The broker executable's exact bytes.
std::string_view broker_image();

// Their SHA-256, 64 lower-case hex digits: the broker's code identity.
std::string_view broker_image_sha256();

}  // namespace sorvel::secret_sources
