// The run record as JUnit XML: one test suite, one test case per drawer.
#pragma once

#include <string>

#include "station/run_record.h"

namespace morvil::station {

std::string RecordJUnit(const RunRecord& record);

}  // namespace morvil::station
