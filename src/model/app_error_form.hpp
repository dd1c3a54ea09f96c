#pragma once

// The JSON form of the application's failure record: how a failure reaches
// the interface.

#include "common/app_error.hpp"
#include "model/json_form.hpp"

namespace sorvel::model {
// {"message", then "code", "detail", "hint", "position" when present}
template <>
struct Form<AppError> : RecordForm<AppError> {};
extern template struct RecordForm<AppError>;
}  // namespace sorvel::model
