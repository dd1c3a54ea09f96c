#pragma once

// Publishing a finished temporary file: it is renamed over its destination
// and the folder synced (rename_into_place);
// when the rename fails the temporary file is discarded and the failure
// becomes one sentence. The destination is never touched otherwise.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/temporary_file.hpp"

namespace sorvel::platform {

inline constexpr std::string_view persist_failed_sentence = "failed to persist temporary file: {}";

// Renames `file` over `destination` (an existing file is replaced). On
// failure `file` is closed and removed and the answer is the sentence with
// the operating system's description of the error.
std::expected<void, std::string> persist_temporary_file(TemporaryFile& file, const std::filesystem::path& destination);

}  // namespace sorvel::platform
