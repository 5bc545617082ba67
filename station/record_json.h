// The run record as one JSON document (schema: run-record.schema.json).
#pragma once

#include <string>

#include "station/run_record.h"

namespace morvil::station {

std::string RecordJson(const RunRecord& record);

}  // namespace morvil::station
