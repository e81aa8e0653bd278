// Prints what the C++ side says, for the Python binding's generated
// constants to be compared with, fields separated by tabs:
// "status NUMBER NAME TEXT DESCRIPTION" for each entry of statusTable(),
// "describe NUMBER DESCRIPTION" for each number given, "advice TEXT"
// (noVendorAdvice()), "fact NAME VALUE" for each number the binding takes
// from the headers (NAME as the binding calls it), "record BYTES" for a
// record whose five bytes differ, and "layout STRUCT FIELD OFFSET SIZE" for
// each field of the record structs the binding lays out again ("" for the
// whole struct, at offset 0).

#include <quarlin/compatibility.h>
#include <quarlin/status.h>
#include <watchdog/devices.h>
#include <watchdog/record.h>

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    for (const quarlin::StatusInfo& s : quarlin::statusTable())
        std::cout << "status\t" << s.number << '\t' << s.name << '\t' << s.text << '\t'
                  << quarlin::describeStatus(s.number) << '\n';
    for (int i = 1; i < argc; ++i) {
        std::uint32_t number = 0;
        const char* end = argv[i] + std::strlen(argv[i]);
        const auto [last, error] = std::from_chars(argv[i], end, number);
        if (error != std::errc() || last != end) {
            std::cerr << "facts_dump: \"" << argv[i] << "\" is no 32-bit status number\n";
            return 2;
        }
        std::cout << "describe\t" << number << '\t' << quarlin::describeStatus(number) << '\n';
    }
    std::cout << "advice\t" << quarlin::noVendorAdvice() << '\n';
    const std::pair<const char*, long long> facts[] = {
        {"AUTO_DEVICE_INDEX", quarlin::AutoDeviceIndex},
        {"MAX_DEVICE_INDEX", quarlin::MaxDeviceIndex},
        {"PRODUCT_ID_MASK", quarlin::ProductIdMask},
        {"PRODUCT_ID_MATCH", quarlin::ProductIdMatch},
        {"HEADER_VERSION_MAJOR", QUARLIN_VERSION_MAJOR},
        {"HEADER_VERSION_MINOR", QUARLIN_VERSION_MINOR},
        {"HEADER_VERSION_PATCH", QUARLIN_VERSION_PATCH},
        {"HEADER_VERSION_TWEAK", QUARLIN_VERSION_TWEAK},
        {"REQUEST", watchdog::WatchdogConfigRequest},
        {"RECORD_SIZE", watchdog::WatchdogConfig::Size},
        {"SCANNED_INDICES", watchdog::ScannedIndices},
        {"PORT_PATH_SIZE", QUARLIN_PORT_PATH_SIZE},
        {"SERIAL_NUMBER_SIZE", QUARLIN_SERIAL_NUMBER_SIZE},
        {"PROGRAM_SIZE", QUARLIN_PROGRAM_SIZE},
        {"RECORD_DATA_SIZE", QUARLIN_RECORD_DATA_SIZE},
        {"RECORD_REASON_SIZE", QUARLIN_RECORD_REASON_SIZE},
        {"RECORD_NONE", QUARLIN_RECORD_NONE},
        {"RECORD_KNOWN", QUARLIN_RECORD_KNOWN},
        {"RECORD_UNKNOWN", QUARLIN_RECORD_UNKNOWN},
    };
    for (const auto& [name, value] : facts) std::cout << "fact\t" << name << '\t' << value << '\n';
#define QUARLIN_LAYOUT(type, field) \
    std::cout << "layout\t" #type "\t" #field "\t" << offsetof(type, field) << '\t' << sizeof(type::field) << '\n'
    QUARLIN_LAYOUT(quarlin_recorded_write, status);
    QUARLIN_LAYOUT(quarlin_recorded_write, request);
    QUARLIN_LAYOUT(quarlin_recorded_write, value);
    QUARLIN_LAYOUT(quarlin_recorded_write, index);
    QUARLIN_LAYOUT(quarlin_recorded_write, data_size);
    QUARLIN_LAYOUT(quarlin_recorded_write, data);
    QUARLIN_LAYOUT(quarlin_recorded_write, time_ns);
    QUARLIN_LAYOUT(quarlin_recorded_write, uid);
    QUARLIN_LAYOUT(quarlin_recorded_write, pid);
    QUARLIN_LAYOUT(quarlin_recorded_write, program);
    QUARLIN_LAYOUT(quarlin_device_record, port_path);
    QUARLIN_LAYOUT(quarlin_device_record, serial_number);
    QUARLIN_LAYOUT(quarlin_device_record, vendor_id);
    QUARLIN_LAYOUT(quarlin_device_record, product_id);
    QUARLIN_LAYOUT(quarlin_device_record, bus);
    QUARLIN_LAYOUT(quarlin_device_record, address);
    QUARLIN_LAYOUT(quarlin_device_record, present);
    QUARLIN_LAYOUT(quarlin_device_record, state);
    QUARLIN_LAYOUT(quarlin_device_record, last);
    QUARLIN_LAYOUT(quarlin_device_record, configured);
    QUARLIN_LAYOUT(quarlin_device_record, last_success);
    QUARLIN_LAYOUT(quarlin_device_record, failures);
    QUARLIN_LAYOUT(quarlin_device_record, reason);
#undef QUARLIN_LAYOUT
    std::cout << "layout\tquarlin_recorded_write\t\t0\t" << sizeof(quarlin_recorded_write) << '\n'
              << "layout\tquarlin_device_record\t\t0\t" << sizeof(quarlin_device_record) << '\n';
    // Timeout 0x0201 ticks, both ports outputs, port A's levels 0x04, port B's 0x05.
    std::cout << "record\t" << watchdog::RecordText(watchdog::MakeWatchdogConfig(0x0201, {true, true}, 0x0504)).view()
              << '\n';
    return std::cout.flush() ? 0 : 1;
}
