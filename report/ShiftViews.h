// The shift as a supervisor reads it: text for the terminal, a page for the browser and print.
#pragma once

#include <string>

#include "ShiftRecords.h"
#include "ShiftSummary.h"

namespace stbup::report {

std::string ShiftText(const TShift& shift, const TShiftSummary& summary);

// One self-contained HTML page: inline style and SVG, no script, nothing fetched.
std::string ShiftPage(const TShift& shift, const TShiftSummary& summary);

}  // namespace stbup::report
