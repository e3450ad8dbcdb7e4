/*
 * Turns an error number and a call point into the report row that endRun sends to the screen.
 * failureReport looks the text up through messageFor, which falls back to one fixed text, so every
 * number gives a complete report.
 */
#include "ending/messages.h"

#include <array>
#include <cstdio>
#include <utility>

namespace lofra {

namespace {
constexpr std::array<std::pair<int, std::string_view>, 21> kMessages = {{
    {5, "Illegal function call"},    {7, "Out of memory"},           {14, "Out of string space"},
    {24, "Device timeout"},          {25, "Device fault"},           {27, "Out of paper"},
    {52, "Bad file name or number"}, {53, "File not found"},         {54, "Bad file mode"},
    {55, "File already open"},       {57, "Device I/O error"},       {61, "Disk full"},
    {62, "Input past end of file"},  {64, "Bad file name"},          {67, "Too many files"},
    {68, "Device unavailable"},      {70, "Permission denied"},      {71, "Disk not ready"},
    {72, "Disk-media error"},        {75, "Path/File access error"}, {76, "Path not found"},
}};
}  // namespace

std::string_view messageFor(int number) {
  for (const auto& [n, text] : kMessages) {
    if (n == number) return text;
  }
  return "Unprintable error";
}

std::string failureReport(int number, std::uint16_t callPoint) {
  char address[16];
  // Both halves are 16-bit values, so the address has 9 characters, as in 1A2F:0042, and fits with
  // its terminator.
  std::snprintf(address, sizeof address, "%04X:%04X", kCodeBase, callPoint);
  // The leading CR LF puts the report on a row of its own wherever the cursor stood.
  std::string report = "\r\n";
  report += messageFor(number);
  report += " in ";
  report += "module ";
  report += "LOFRA   ";
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

}  // namespace lofra
