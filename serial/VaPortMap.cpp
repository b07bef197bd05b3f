/*
 * Trims spaces, tabs and carriage returns from around a port name's mapped path; an unset lookup,
 * no mapping or all-blank text all give nothing.
 */
#include "VaPortMap.h"

namespace va {

std::optional<std::string> VaMappedPath(const std::string& name, const TVaPortLookup& lookup) {
  const std::optional<std::string> mapped = lookup ? lookup(name) : std::nullopt;
  if (!mapped) return std::nullopt;
  const auto first = mapped->find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::nullopt;
  // For example "  /dev/ttyUSB0 \r" has first 2 and last 13, so the length is 13 - 2 + 1 = 12.
  return mapped->substr(first, mapped->find_last_not_of(" \t\r") - first + 1);
}

}  // namespace va
