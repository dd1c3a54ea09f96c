/*
 * Decides from the start of a plain SQL script whether it may run in a single transaction.
 * scan_restore_script loads at most restore_scan_bytes of the file and hands them to
 * script_allows_transaction, which walks the text line by line, cuts it into upper-case words and
 * compares each word with the one before it. One refused word or pair settles the answer as false;
 * text without one gives true.
 */
#include "pg_tools/restore_script.hpp"

#include <cstdio>
#include <memory>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace sorvel::pg_tools {
namespace {

// The underscore counts as part of a word, so a name such as vacuum_log is one word and does not
// match VACUUM.
bool word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool script_allows_transaction(std::string_view head) {
    const std::string text = text::utf8_lossy(head);
    // Kept outside the line loop, so CREATE at the end of one line and DATABASE on a later one
    // still form a pair; blank and comment lines between them change nothing.
    std::string previous;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = text::trim(line);
        if (line.empty() || line.starts_with("--")) continue;
        std::size_t at = 0;
        while (at < line.size()) {
            if (!word_byte(line[at])) {
                ++at;
                continue;
            }
            std::size_t stop = at;
            while (stop < line.size() && word_byte(line[stop])) ++stop;
            const std::string word = upper(line.substr(at, stop - at));
            at = stop;
            if (word == "VACUUM") return false;
            if ((previous == "CREATE" || previous == "DROP") && (word == "DATABASE" || word == "TABLESPACE")) return false;
            if (previous == "ALTER" && word == "SYSTEM") return false;
            if (previous == "REINDEX" && (word == "SYSTEM" || word == "DATABASE")) return false;
            if (previous == "DISCARD" && word == "ALL") return false;
            previous = word;
        }
    }
    return true;
}

bool scan_restore_script(const std::string& path) {
    File file(std::fopen(path.c_str(), "rbe"));
    if (!file) return true;
    std::string head(restore_scan_bytes, '\0');
    const std::size_t read = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get())) return true;
    // A short file leaves zero bytes after its end, which are cut off before the scan.
    head.resize(read);
    return script_allows_transaction(head);
}

}  // namespace sorvel::pg_tools
