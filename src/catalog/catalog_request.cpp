/*
 * Maps catalog load requests between JSON and their C++ types, and bounds what a request may name.
 * The Record tables pair member names with struct fields, the Union table adds the tag that picks
 * an alternative, and from_arg reads through them. Reading applies none of the limits, so
 * validate_catalog_request has to run on the result before the request is used.
 */
#include "catalog/catalog_request.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<catalog::CatalogRelation> {
    static constexpr std::string_view expecting = "struct CatalogRelation";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"schema", &catalog::CatalogRelation::schema, required},
        Member{"name", &catalog::CatalogRelation::name, required},
    };
};
template <>
struct Record<catalog::SummaryLoad> {
    static constexpr std::string_view expecting = "unit variant CatalogLoadRequest::Summary";
    static constexpr bool strict = false;
    static constexpr std::tuple<> members{};
};
template <>
struct Record<catalog::FullLoad> {
    static constexpr std::string_view expecting = "unit variant CatalogLoadRequest::Full";
    static constexpr bool strict = false;
    static constexpr std::tuple<> members{};
};
template <>
struct Record<catalog::DetailsLoad> {
    static constexpr std::string_view expecting = "struct variant CatalogLoadRequest::Details";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"tables", &catalog::DetailsLoad::tables, required},
        Member{"schemas", &catalog::DetailsLoad::schemas, required},
    };
};
template <>
struct Union<catalog::CatalogLoadRequest> {
    using Alternatives = catalog::CatalogLoadRequest::variant;
    static constexpr std::string_view tag = "mode";
    static constexpr std::string_view expecting = "internally tagged enum CatalogLoadRequest";
    // Listed in the order of the variant's alternatives, so "details" at index 2 stands for
    // DetailsLoad; reorder both together.
    static constexpr std::array<std::string_view, 3> names{"summary", "full", "details"};
    static constexpr bool numeric_tag = false;
};

// The header declares these instantiations extern, so they must be emitted here, after the Record
// and Union specializations they depend on.
template struct RecordForm<catalog::CatalogRelation>;
template struct UnionForm<catalog::CatalogLoadRequest>;

}  // namespace sorvel::model

namespace sorvel::catalog {
namespace {

// The length counts bytes, not characters: 200 three-byte UTF-8 characters make 600 bytes and
// fail, while exactly 512 bytes pass. PostgreSQL text cannot hold a NUL.
bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= max_request_name_bytes && name.find('\0') == std::string::npos;
}

}  // namespace

model::ReadResult<CatalogLoadRequest> CatalogLoadRequest::from_arg(const model::Json& value) {
    return model::read_json_value<CatalogLoadRequest>(value);
}

std::expected<void, AppError> validate_catalog_request(const CatalogLoadRequest& request) {
    const auto* details = std::get_if<DetailsLoad>(&request);
    if (!details) return {};
    // The count is tested first, so an oversized list is rejected without scanning its names.
    // Empty lists pass, and duplicates count separately.
    const bool tables_ok = details->tables.size() <= max_request_tables &&
                           std::ranges::all_of(details->tables, [](const CatalogRelation& relation) {
                               return valid_name(relation.schema) && valid_name(relation.name);
                           });
    if (tables_ok && details->schemas.size() <= max_request_schemas && std::ranges::all_of(details->schemas, valid_name)) return {};
    // The limits are spelled out in this text, so change it along with the constants.
    return std::unexpected(app_error_from_message("Request at most 32 catalog tables and 16 schemas with valid names."));
}

}  // namespace sorvel::catalog
