#include "backend.h"

#include <cstdlib>

#include <unistd.h>

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>

// What a call of a pure virtual function comes to (only a fault of the
// library's, during a backend's construction): the C++ runtime's version,
// without the runtime. Hidden: the library's own.
extern "C" __attribute__((visibility("hidden"), noreturn)) void __cxa_pure_virtual()
{
    constexpr char Message[] = "libquarlin: pure virtual function called\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, Message, sizeof Message - 1);
    std::abort();
}

namespace quarlin {

void CompatibleChoice::consider(std::int32_t index, std::uint32_t productId, std::string_view name)
{
    ++candidates_;
    if (!IsCompatibleProduct(productId)) return;
    // The separator goes before each compatible device but the first, so unnamed devices 2 and 5
    // give "2, 5".
    if (compatible_++ == 0)
        first_ = index;
    else
        names_.append(", ");
    if (name.empty())
        names_.appendNumber(index);
    else
        names_.append(name);
}

AutoChoice CompatibleChoice::result() const
{
    if (compatible_ == 1) return {QUARLIN_SUCCESS, first_, {}};
    if (compatible_ == 0) {
        return {
            QUARLIN_ERROR_NO_COMPATIBLE_DEVICE, -1,
            Line().appendf("no compatible device among %zu %s", candidates_, candidates_ == 1 ? "device" : "devices")};
    }
    return {QUARLIN_ERROR_AMBIGUOUS_DEVICE, -1, Line("several compatible devices: ").append(names_)};
}

}  // namespace quarlin
