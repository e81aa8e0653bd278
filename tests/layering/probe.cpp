// Compiled by the layering tests with PROBE_HEADER set to a header that a
// target of the given kind tries to reach.
#include PROBE_HEADER
