// One include spelled from the source root, and three that would reach past
// the layer: through the own folder, out of it, and out of an include root.
#include "ports/port_io.h"
#include "backends/tracing_port_io.h"
#include "../profile/settings.h"
#include "ports/../../morvil_profile/profile/settings.h"
