// Arbitrary bytes through the strict text reader: every record kind, the
// identity reader and the plain value reader. A record that reads must write
// back pretty and compact, and read again to the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/connection_identity.hpp"
#include "model/workspace.hpp"

namespace {

using namespace sorvel::model;

template <class T>
void round_trip(std::string_view text) {
    auto record = read_json_text<T>(text);
    if (!record) return;
    for (auto style : {JsonStyle::pretty, JsonStyle::compact}) {
        auto again = read_json_text<T>(write_json(*record, style));
        if (!again || !(*again == *record)) __builtin_trap();
    }
    auto from_value = read_json_value<T>(Json::parse(write_json(*record, JsonStyle::compact)));
    if (!from_value || !(*from_value == *record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<WorkspaceState>(text);
    round_trip<ProjectWorkspace>(text);
    round_trip<ProjectTab>(text);
    round_trip<ConnectionConfig>(text);
    round_trip<ImportedSource>(text);
    round_trip<SchemaInfo>(text);
    round_trip<GridRestoreSpec>(text);
    round_trip<RecoveredGridEdits>(text);
    round_trip<std::vector<GridChange>>(text);
    round_trip<Json>(text);
    (void)read_connection_identity(text);
    return 0;
}
