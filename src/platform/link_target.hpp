#pragma once

// Where a save lands when its path is a symbolic link: in the file the link
// names, so that a link into a synced folder or onto another drive keeps
// pointing at the saved file instead of being replaced by a local copy.

#include <expected>
#include <filesystem>

namespace sorvel::platform {

enum class LinkTargetFailure {
    uninspectable,  // the path itself cannot be looked at
    dangling,       // a link that names nothing: an unmounted drive, a removed file
    unresolvable,   // a link whose chain cannot be followed (a loop, a folder that cannot be searched)
};

// The file a write to `path` replaces: `path` itself when it is not a
// symbolic link (or does not exist yet), else the file its links finally name.
std::expected<std::filesystem::path, LinkTargetFailure> write_target(const std::filesystem::path& path);

// Whether `path` is a symbolic link that names nothing.
bool is_dangling_link(const std::filesystem::path& path);

// What the link at `path` names, made absolute against the link's folder, for sentences.
std::filesystem::path link_destination(const std::filesystem::path& path);

}  // namespace sorvel::platform
