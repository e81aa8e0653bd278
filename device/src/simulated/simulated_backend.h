#pragma once

#include "backend.h"
#include "simulated/settings.h"
#include "trace.h"

namespace quarlin::simulated {

// Devices that exist only in the settings: nothing is sent anywhere.
class SimulatedBackend final : public Backend {
public:
    // trace must outlive the backend.
    SimulatedBackend(const Settings& settings, const Trace& trace);

    std::uint32_t scan() override;
    QueryResult query(std::int32_t index) override;
    std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value, std::uint16_t wIndex,
                              std::span<const std::uint8_t> data) override;
    AutoChoice resolveAuto() override;
    // The settings are all there is: nothing of the parent's to leave.
    std::string_view startAfresh() override { return "nothing to renew"; }

private:
    const Device* device(std::int32_t index) const;

    Settings settings_;
    const Trace& trace_;
};

}  // namespace quarlin::simulated
