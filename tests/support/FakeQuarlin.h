#pragma once

// A scripted stand-in for the device library: tests link it instead of
// libquarlin, say what each call reports, and read back what was called.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct Device {
    std::uint32_t queryStatus = 0;
    std::uint32_t productId = 0;
    bool writesProductId = true;
};

struct Write {
    std::int32_t deviceIndex;
    std::uint32_t request, value, index;
    std::vector<std::uint8_t> data;
};

struct Library {
    std::uint32_t mask = 0;
    // By index, the automatic index -3 included; other indices answer 2.
    std::map<std::int32_t, Device> devices;
    std::uint32_t writeResult = 0;
    // Run at the start of a call, e.g. to throw.
    std::function<void()> onGetDevices, onQuery, onWrite;

    std::vector<std::string> calls;  // "GetDevices", "QueryDeviceInfo(-3)", "GenericVendorWrite(-3)"
    std::vector<Write> writes;
};

// The state the fake functions use; Reset() gives a library with no devices.
Library& Lib();
void Reset();

}  // namespace fake
