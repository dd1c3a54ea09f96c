/*
 * Maps AppError to JSON through a table of member names and fields, which RecordForm works from.
 * Only the message is required.
 */
#include "model/app_error_form.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

template <>
struct Record<AppError> {
    static constexpr std::string_view expecting = "struct AppError";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"message", &AppError::message, required},
        Member{"code", &AppError::code, optional, omit_when_none},
        Member{"detail", &AppError::detail, optional, omit_when_none},
        Member{"hint", &AppError::hint, optional, omit_when_none},
        Member{"position", &AppError::position, optional, omit_when_none},
    };
};

// The one instantiation behind the header's extern declaration; it must follow the Record it uses.
template struct RecordForm<AppError>;

}  // namespace sorvel::model
