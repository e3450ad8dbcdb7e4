// The texts of the error numbers, and the failure report row built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lofra {

// The text of an error number, or "Unprintable error" for a number without one.
std::string_view messageFor(int number);

// The fixed code base shown in every report, before the call point.
inline constexpr std::uint16_t kCodeBase = 0x1A2F;

// The report as the bytes sent: CR LF, "<text> in module LOFRA    at address XXXX:YYYY", CR LF.
std::string failureReport(int number, std::uint16_t callPoint);

}  // namespace lofra
