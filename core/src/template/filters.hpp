#pragma once
// The system's own template filters (number, percent, currency, ordinal,
// pad, truncate, wordwrap, date, datetime) and the date functions, as the
// template engine calls them. The text work is done by template/format and
// template/dates; this layer converts arguments and reports faults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "template/engine/engine.hpp"
#include "template/format.hpp"

namespace zelvo::template_::filters {

using format::fmt_amount;
using format::locale_of;

// Registers the filters in the order currency, number, percent, ordinal,
// pad, truncate, wordwrap, date, datetime.
void register_filters(engine::Environment& env);
// Registers the global functions date and datetime (the value is their first
// argument) and now.
void register_functions(engine::Environment& env);

inline constexpr std::string_view kDateFormat = "YYYY-MM-DD";
inline constexpr std::string_view kDateTimeFormat = "YYYY-MM-DD HH:mm:ss";

// An "invalid operation" fault with `message` as its detail.
engine::Fault date_err(std::string message);
// A signed 32-bit decimal integer, or the fault "date(): bad tz offset".
engine::Outcome<int32_t> parse_i32(std::string_view text);
// "+HH:MM" / "-HH:MM" (hours and minutes any 32-bit integers) in seconds,
// within a day of UTC.
engine::Outcome<int32_t> parse_hhmm_offset(std::string_view tz);
// The shared body of date and datetime.
engine::Outcome<std::string> format_dt(const engine::Value& value, std::string_view format,
                                       std::optional<std::string_view> tz);

}  // namespace zelvo::template_::filters
