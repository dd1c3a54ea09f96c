/*
 * Declares the request as a variant with one struct per mode, so only a details load carries
 * names. Callers parse with from_arg, then validate; the Form specializations at the end connect
 * the types to the JSON layer.
 */
#pragma once

// What one catalog load covers, tagged on "mode": "summary", "full" or
// "details" (named relations and schemas), and its limits.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "model/app_error_form.hpp"
#include "model/json_form.hpp"

namespace sorvel::catalog {

struct CatalogRelation {
    std::string schema;
    std::string name;
    bool operator==(const CatalogRelation&) const = default;
};

struct SummaryLoad {
    bool operator==(const SummaryLoad&) const = default;
};
struct FullLoad {
    bool operator==(const FullLoad&) const = default;
};
struct DetailsLoad {
    std::vector<CatalogRelation> tables;
    std::vector<std::string> schemas;
    bool operator==(const DetailsLoad&) const = default;
};

// A default-constructed request holds SummaryLoad, the first alternative, whereas
// load_session_catalog turns an absent request into FullLoad. The inherited constructors let a
// mode struct convert directly to a request.
struct CatalogLoadRequest : std::variant<SummaryLoad, FullLoad, DetailsLoad> {
    using variant::variant;
    static model::ReadResult<CatalogLoadRequest> from_arg(const model::Json& value);
};

inline constexpr std::size_t max_request_tables = 32;
inline constexpr std::size_t max_request_schemas = 16;
inline constexpr std::size_t max_request_name_bytes = 512;

std::expected<void, AppError> validate_catalog_request(const CatalogLoadRequest& request);

}  // namespace sorvel::catalog

namespace sorvel::model {

template <>
struct Form<catalog::CatalogRelation> : RecordForm<catalog::CatalogRelation> {};
// Stops including files from instantiating the form themselves, since the Record specialization it
// needs is visible only in catalog_request.cpp.
extern template struct RecordForm<catalog::CatalogRelation>;
template <>
struct Form<catalog::CatalogLoadRequest> : UnionForm<catalog::CatalogLoadRequest> {};
extern template struct UnionForm<catalog::CatalogLoadRequest>;

}  // namespace sorvel::model
