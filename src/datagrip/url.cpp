#include "datagrip/url.hpp"

#include <array>

#include "common/utf8.hpp"

namespace sorvel::datagrip {
namespace {

constexpr std::string_view scheme_prefix = "postgresql://";

// Takes an unsigned char because a plain char may be signed, and the bytes of a non-ASCII
// character would then be negative and pass as controls.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

enum class EncodeSet { c0_control, fragment, query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Bytes from 0x7F up are escaped in every set, so each byte of a UTF-8 character gets its own
    // escape: é becomes %C3%A9. The percent sign is in no set, so escapes already in the text are
    // not escaped twice.
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::c0_control) return false;
    const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (set == EncodeSet::fragment) return fragment;
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::query) return query;
    const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
           c == '^' || c == '|';
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// piece is the next slot to fill, and compress is the slot just after a ::, unset until one is
// seen. Pieces are written as if :: stood for a single zero; the last step moves those behind it
// to the end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    auto c = [&]() -> int { return at < input.size() ? static_cast<unsigned char>(input[at]) : -1; };
    if (c() == ':') {
        if (at + 1 >= input.size() || input[at + 1] != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (c() != -1) {
        if (piece == 8) return std::nullopt;
        if (c() == ':') {
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != -1 && is_hex(static_cast<char>(c()))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++at;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal, but the dot makes them the first decimal number
            // of an IPv4 tail, so they are read again. The tail fills two pieces, so at most six
            // may come before it.
            at -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c() != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) ++at;
                    else return std::nullopt;
                }
                if (c() < '0' || c() > '9') return std::nullopt;
                while (c() >= '0' && c() <= '9') {
                    const unsigned number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece) ipv4_piece = number;
                    else if (*ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++at;
                }
                // Two numbers share a piece, the first moving up to the high byte: 1.2 gives
                // 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c() == ':') {
            ++at;
            if (c() == -1) return std::nullopt;
        } else if (c() != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Pieces after the gap are swapped to the end, last one first, and zeros take their place.
        // 1::2 is read as 1, 0, 2 with compress at 2, so one swap moves the 2 from slot 2 to slot
        // 7.
        auto swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the earlier of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before the run has already written one colon, so one more completes the
            // ::; at the start both are needed. 1,0,0,0,0,0,0,2 gives 1::2.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        unsigned v = address[i];
        do {
            piece.insert(piece.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// An empty host is accepted and comes back empty. An opening bracket commits the text to IPv6: a
// missing closing bracket or a bad address fails and does not fall back to an opaque host.
std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    std::string out;
    append_encoded(out, input, EncodeSet::c0_control);
    return out;
}

// Folds only a, so b has to be given in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

// A percent sign without two hex digits after it is kept as text: 100% stays 100%, while %41
// becomes A. The result may hold bytes that are not valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<ParsedUrl> parse_postgresql_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, then every tab and newline.
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    std::string input;
    for (char c : raw) {
        if (!is_ascii_tab_or_newline(c)) input += c;
    }
    if (!input.starts_with(scheme_prefix)) return std::nullopt;
    std::string_view rest = std::string_view(input).substr(scheme_prefix.size());

    ParsedUrl url;
    // The authority is cut off before the search for @, so an @ in the path or query does not end
    // the credentials.
    const auto authority_end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

    std::string_view host_and_port = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        host_and_port = authority.substr(at + 1);
        if (host_and_port.empty()) return std::nullopt;
        // Each earlier "@" is part of the credentials.
        bool password_seen = false;
        for (char c : userinfo) {
            // Only the first colon separates; later ones are escaped. a:b:c@h gives the user a and
            // the password b%3Ac.
            if (c == ':' && !password_seen) {
                password_seen = true;
                continue;
            }
            append_encoded(password_seen ? url.password : url.username, std::string_view(&c, 1), EncodeSet::userinfo);
        }
    }

    bool inside_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        const char c = host_and_port[i];
        // Colons inside brackets belong to the IPv6 address: in [::1]:5432 the one that counts is
        // at index 5.
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const auto host_text = host_and_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host_text.empty()) return std::nullopt;
        unsigned long port = 0;
        const auto port_text = host_and_port.substr(colon + 1);
        for (char c : port_text) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so a long run of digits cannot overflow port.
            if (port > 65535) return std::nullopt;
        }
        // A bare colon, as in host:, leaves the port unset, not zero.
        if (!port_text.empty()) url.port = static_cast<std::uint16_t>(port);
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);

    // Path: the authority ended at "/", "?", "#" or the end.
    std::vector<std::string> segments;
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
        std::string buffer;
        for (std::size_t i = 0;; ++i) {
            const bool end = i == rest.size() || rest[i] == '?' || rest[i] == '#';
            if (end || rest[i] == '/') {
                const bool slash = !end;
                // Dot segments are resolved as they end, in their escaped spellings too, since
                // buffer keeps the percent sign. /a/../b gives /b, and a .. with nothing before it
                // removes nothing.
                if (is_double_dot(buffer)) {
                    if (!segments.empty()) segments.pop_back();
                    // A dot segment at the very end leaves an empty segment, which keeps the
                    // trailing slash: /a/b/.. becomes /a/ and not /a.
                    if (!slash) segments.emplace_back();
                } else if (is_single_dot(buffer)) {
                    if (!slash) segments.emplace_back();
                } else {
                    segments.push_back(buffer);
                }
                buffer.clear();
                if (end) {
                    rest.remove_prefix(i);
                    break;
                }
                continue;
            }
            append_encoded(buffer, rest.substr(i, 1), EncodeSet::path);
        }
    }
    for (const auto& segment : segments) url.pathname += "/" + segment;

    if (!rest.empty() && rest.front() == '?') {
        rest.remove_prefix(1);
        // The fragment is dropped. A ? with nothing after it still sets query, to an empty string,
        // unlike a URL without a ?.
        const auto fragment = rest.find('#');
        std::string query;
        append_encoded(query, rest.substr(0, fragment), EncodeSet::query);
        url.query = std::move(query);
    }
    return url;
}

// Splits before decoding, so an escaped & or = stays inside its name or value. Empty pieces are
// skipped and repeated names are kept: a=1&&b gives a with 1 and b with an empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        const auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            std::string name(piece.substr(0, eq));
            std::string value(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
            // Plus signs become spaces before the percent-decoding; the other way round, %2B would
            // end up as a space too.
            for (auto& c : name) if (c == '+') c = ' ';
            for (auto& c : value) if (c == '+') c = ' ';
            pairs.emplace_back(text::utf8_lossy(percent_decode(name)), text::utf8_lossy(percent_decode(value)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

}  // namespace sorvel::datagrip
