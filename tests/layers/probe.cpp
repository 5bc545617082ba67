// One header, named by the build (MORVIL_PROBE_HEADER), included as a source
// of the library the probe is linked like would include it.
#include MORVIL_PROBE_HEADER
