#pragma once

// The SSH wire encoding of RFC 4251 (uint32 and length-prefixed strings), for
// the few blobs read and written outside the SSH library: PuTTY key files,
// agent messages and certificate blobs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::ssh {

class WireReader {
public:
    explicit WireReader(std::string_view data) : data_(data) {}

    std::optional<std::uint32_t> u32() {
        if (data_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data_[i]);
        data_.remove_prefix(4);
        return value;
    }
    std::optional<std::uint8_t> byte() {
        if (data_.empty()) return std::nullopt;
        const auto value = static_cast<std::uint8_t>(data_[0]);
        data_.remove_prefix(1);
        return value;
    }
    std::optional<std::string_view> string() {
        const auto length = u32();
        if (!length || *length > data_.size()) return std::nullopt;
        const auto value = data_.substr(0, *length);
        data_.remove_prefix(*length);
        return value;
    }
    std::string_view rest() const { return data_; }
    bool empty() const { return data_.empty(); }

private:
    std::string_view data_;
};

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void put_string(std::string& out, std::string_view value) {
    put_u32(out, static_cast<std::uint32_t>(value.size()));
    out.append(value);
}

}  // namespace sorvel::ssh
