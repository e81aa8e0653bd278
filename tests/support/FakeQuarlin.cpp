/*
 * Replaces the library's C functions with ones that record each call and answer from a single
 * shared state, which tests fill in beforehand and read afterwards. Each function logs its call,
 * runs its hook if one is set, and only then looks up its answer, so a hook can still change the
 * result of the call it runs in.
 */
#include "FakeQuarlin.h"

#include <quarlin/quarlin.h>

namespace fake {

Library& Lib()
{
    static Library library;
    return library;
}

void Reset()
{
    // Drops hooks, devices and records together.
    Lib() = Library{};
}

}  // namespace fake

extern "C" uint32_t GetDevices(void)
{
    fake::Library& lib = fake::Lib();
    lib.calls.push_back("GetDevices");
    if (lib.onGetDevices) lib.onGetDevices();
    return lib.mask;
}

extern "C" uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t* ProductId, uint32_t*, uint32_t*, uint32_t*,
                                    uint32_t*)
{
    fake::Library& lib = fake::Lib();
    lib.calls.push_back("QueryDeviceInfo(" + std::to_string(DeviceIndex) + ")");
    if (lib.onQuery) lib.onQuery();
    const auto it = lib.devices.find(DeviceIndex);
    if (it == lib.devices.end()) return QUARLIN_ERROR_NO_DEVICE;
    // Written even when queryStatus is an error.
    if (it->second.writesProductId && ProductId != nullptr) *ProductId = it->second.productId;
    return it->second.queryStatus;
}

extern "C" uint32_t GenericVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value, uint32_t Index,
                                       uint32_t DataSize, const void* Data)
{
    fake::Library& lib = fake::Lib();
    lib.calls.push_back("GenericVendorWrite(" + std::to_string(DeviceIndex) + ")");
    if (lib.onWrite) lib.onWrite();
    // Copies the bytes, as the caller's buffer may be gone when a test looks.
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    lib.writes.push_back({DeviceIndex, Request, Value, Index, std::vector<std::uint8_t>(bytes, bytes + DataSize)});
    return lib.writeResult;
}
