#pragma once

#include <array>

#include "backend.h"
#include "simulated/settings.h"
#include "trace.h"

namespace quarlin::simulated {

// Devices that exist only in the settings: nothing is sent anywhere.
class SimulatedBackend final : public Backend {
public:
    // trace must outlive the backend; the texts the settings view are
    // copied.
    SimulatedBackend(const Settings& settings, const Trace& trace);

    std::uint32_t list(std::uint32_t& mask) override;
    QueryResult query(std::int32_t index) override;
    std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value, std::uint16_t wIndex,
                              std::span<const std::uint8_t> data) override;
    AutoChoice resolveAuto() override;
    std::uint32_t portPath(std::int32_t index, PortPathText& path) override;
    std::uint32_t serialNumber(std::int32_t index, SerialText& serial) override;
    std::uint32_t checkAccess(std::int32_t index, Line& reason) override;
    // Bus 0, address INDEX + 1 and its port path: the same in every process
    // with the same settings. Root and this process's user may write it.
    std::uint32_t appearance(std::int32_t index, records::Appearance& appearance,
                             records::WriteRights& rights) override;
    void describeVendors(VendorsText& text) const override;
    // Simulated devices are all configured.
    std::uint32_t unconfigured(std::uint32_t, Unconfigured&) override { return QUARLIN_ERROR_NO_DEVICE; }
    // The settings are all there is: nothing of the parent's to leave.
    std::string_view startAfresh() override { return "nothing to renew"; }

private:
    const Device* device(std::int32_t index) const;

    Settings settings_;
    const Trace& trace_;
    std::array<PortPathText, MaxDevices> paths_;
    std::array<SerialText, MaxDevices> serials_;
};

}  // namespace quarlin::simulated
