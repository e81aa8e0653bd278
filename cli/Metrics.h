#pragma once

// --metrics FILE: what the host's records say of each device, in the
// Prometheus text format (0.0.4), for node_exporter's textfile collector.

#include <quarlin/quarlin.h>
#include <quarlin/text.h>

#include <cstdio>
#include <optional>
#include <span>

namespace watchdogset {

// The metrics of these devices (present ones and those that left), each
// metric's samples together, in the order given.
void WriteMetrics(std::FILE* stream, std::span<const quarlin_device_record> devices);

// The host's devices as the metrics show them: every device present (its
// record, as DeviceRecord() reads it), then the
// appearances recorded in this boot that left, unless a present device has
// their port path. Returns how many it put into `devices`.
std::size_t CollectDevices(std::span<quarlin_device_record> devices);

// The host's metrics into the file at `path`, whole or not at all: a
// temporary file beside it, synced, renamed over it; mode 0644. Why not,
// in one line, when it cannot.
std::optional<quarlin::Line> WriteMetricsFile(const char* path);

}  // namespace watchdogset
