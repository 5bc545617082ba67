// The lines printed on standard output when a run ends: the outcome, one
// line per drawer, and where the report and the results went.
#pragma once

#include <string>

#include "station/run_record.h"

namespace morvil::station {

std::string SummaryText(const RunRecord& record);

}  // namespace morvil::station
