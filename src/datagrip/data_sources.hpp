#pragma once

// DataGrip data sources as imported data sources: the JDBC URL, the
// properties, the SSL settings and the SSH tunnel of every PostgreSQL
// data-source element of one document, with their warnings.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datagrip/records.hpp"
#include "datagrip/xml.hpp"
#include "model/data_source.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t max_imported_sources = 1000;
inline constexpr const char* too_many_sources = "DataGrip import exceeds the 1,000 data source limit.";


std::expected<DataGripImportResult, std::string> parse_datagrip_data_sources(std::string_view text,
                                                                             const std::optional<std::string>& source_path);

// Takes out, each with a warning, the sources no data-source list may hold (a
// control character or an oversized host, database, user or SSH target), so
// that one such source does not make the whole import unsavable.
void drop_unstorable_sources(DataGripImportResult& result);

// The database target a JDBC URL names, or the sentence why it names none.
struct JdbcTarget {
    std::string host;
    bool placeholder_port = false;  // a "${…}" port, left at the default
    std::uint16_t port = 5432;
    std::string database_path;  // decoded, without leading "/"
    std::vector<std::pair<std::string, std::string>> query;
    bool multiple_hosts = false;
    bool authority_credentials = false;
};

std::expected<JdbcTarget, std::string> resolve_jdbc_url(std::string_view url);

// A "jdbc:postgresql:" URL as the "postgresql://" URL text that is parsed:
// short forms go to localhost, only the first of several hosts stays.
struct RewrittenJdbcUrl {
    std::string text;
    bool multiple_hosts = false;
    bool placeholder_port = false;
};
RewrittenJdbcUrl rewrite_jdbc_url(std::string_view url);

// A JDBC URL as written in a jdbc-url element, without the white space (a line
// break, an indent) that an editor or a merge put inside it.
std::string jdbc_url_text(std::string_view written);

// The uuids of the data sources whose URL names no database: theirs is named
// after the user, also when the user comes from dataSources.local.xml.
std::set<std::string> sources_without_database(const XmlDocument& doc);

// The sentence for a data source that is left out, naming it.
std::string source_not_imported(std::string_view name, std::string_view reason);

std::uint64_t fnv1a64(std::string_view bytes);
std::string hex16(std::uint64_t value);

}  // namespace sorvel::datagrip
