#pragma once

// What the USB backend looks for and how long it waits: the vendor IDs from
// QUARLIN_USB_VENDORS, the vendor file or the build (WATCHDOG_USB_VENDOR_IDS),
// and QUARLIN_USB_TIMEOUT_MS. Syntax and precedence in libquarlin(7).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "lists.h"
#include "trace.h"
#include <quarlin/text.h>

namespace quarlin::usb {

constexpr unsigned DefaultTimeoutMs = 1000;
constexpr unsigned MaxTimeoutMs = 60000;

// A set of vendor IDs, one bit for each of the 65536 there are: in
// ascending order, each at most once. The 8 KiB of bits are allocated with
// the first ID, never on the stack: an empty set holds nothing, and a set
// moves without copying them. Its size is kept, as every call asks whether
// it is empty.
class VendorSet {
public:
    VendorSet() = default;
    VendorSet(VendorSet&& other) noexcept : words_(std::move(other.words_)), size_(std::exchange(other.size_, 0)) {}
    VendorSet& operator=(VendorSet&& other) noexcept
    {
        words_ = std::move(other.words_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // False, and the set unchanged, when there is no memory for the bits.
    [[nodiscard]] bool add(std::uint16_t id)
    {
        if (words_.empty()) {
            if (!words_.reserve(Words)) return false;
            words_.assign(Words, 0);
        }
        if (!contains(id)) ++size_;
        words_[id / 64] |= std::uint64_t{1} << (id % 64);
        return true;
    }
    [[nodiscard]] bool add(const VendorSet& other)
    {
        bool added = true;
        other.forEach([&](std::uint16_t id) { added = added && add(id); });
        return added;
    }
    void clear()
    {
        words_.clear();
        size_ = 0;
    }
    bool contains(std::uint16_t id) const { return !words_.empty() && (words_[id / 64] >> (id % 64) & 1) != 0; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    // f(id) for each ID, in ascending order.
    template <typename F>
    void forEach(F f) const
    {
        for (std::size_t i = 0; i < words_.size(); ++i)
            for (std::uint64_t bits = words_[i]; bits != 0; bits &= bits - 1)
                f(static_cast<std::uint16_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }

private:
    static constexpr std::size_t Words = 65536 / 64;
    GrowingList<std::uint64_t> words_;  // empty, or all Words of them
    std::size_t size_ = 0;
};

struct VendorList {
    VendorSet ids;
    Line error;  // empty when the text is valid
};

// Hexadecimal IDs with or without 0x, separated by commas; blanks around
// them are ignored. The empty text is the empty list.
VendorList parseVendorList(std::string_view text);

// The vendor file's text: one ID per line as above; "#" starts a comment,
// blank lines are ignored.
VendorList parseVendorFile(std::string_view text);

struct Timeout {
    unsigned ms = DefaultTimeoutMs;
    Line error;  // empty when the text is valid
};

// Decimal milliseconds, 1 ... MaxTimeoutMs.
Timeout parseTimeout(std::string_view text);

struct Vendors {
    VendorSet ids;
    bool fromEnvironment = false;  // QUARLIN_USB_VENDORS gave the list
    // What gave the list, for the trace: `QUARLIN_USB_VENDORS="..."`, the
    // file's name, "built in"; with no list, why none applies.
    Line from;
    Line problem;  // one line when malformed, for stderr and the trace
    bool malformed() const { return !problem.empty(); }
};

// The first of QUARLIN_USB_VENDORS (when set), the vendor file (when it
// lists an ID or is malformed) and builtInVendors, what the build
// configured. A malformed source gives no vendor at all.
Vendors vendorsFromEnvironment(std::string_view builtInVendors);

struct Settings {
    Vendors vendors;
    unsigned timeoutMs = DefaultTimeoutMs;
    Line timeoutProblem;  // one line when QUARLIN_USB_TIMEOUT_MS is malformed
};

// The vendors, and QUARLIN_USB_TIMEOUT_MS.
Settings settingsFromEnvironment(std::string_view builtInVendors);

// Appends "0x1234, 0xABCD". Every ID there may be would take 512 KiB; a
// trace line has room for two thousand, and is cut off beyond.
template <std::size_t N>
void appendVendorNames(Text<N>& text, const VendorSet& ids)
{
    bool first = true;
    ids.forEach([&](std::uint16_t id) {
        text.append(first ? "" : ", ").appendHex(id, 4);
        first = false;
    });
}

}  // namespace quarlin::usb
