// Statements as the native splitter cuts stdin, as [{"from":F,"to":T},...]: byte offsets, F the first byte of the statement's first token, T one past the last byte of its last token (the ";" and the comments around it left out).
#include <iostream>
#include <iterator>
#include <string>

#include "sql_text/scanner.hpp"

int main() {
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto scanned = sorvel::sql_text::scan_sql(std::move(text));
    if (!scanned.statements) {
        std::cerr << "The input is not UTF-8.\n";
        return 1;
    }
    std::string out = "[";
    for (const auto& statement : *scanned.statements) {
        if (out.size() > 1) out += ',';
        out += "{\"from\":" + std::to_string(statement.bytes.begin) + ",\"to\":" + std::to_string(statement.bytes.end) + "}";
    }
    std::cout << out << "]\n";
    return 0;
}
