#include "backend.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>

#include <csignal>

namespace quarlin {

AutoChoice chooseSingleCompatible(const std::vector<Candidate>& candidates)
{
    std::vector<const Candidate*> compatible;
    for (const Candidate& c : candidates) {
        if (IsCompatibleProduct(c.productId)) compatible.push_back(&c);
    }
    if (compatible.size() == 1) return {QUARLIN_SUCCESS, compatible.front()->index, {}};

    if (compatible.empty()) {
        return {QUARLIN_ERROR_NO_COMPATIBLE_DEVICE, -1,
                "no compatible device among " + std::to_string(candidates.size()) +
                    (candidates.size() == 1 ? " device" : " devices")};
    }
    std::string list;
    for (const Candidate* c : compatible)
        list.append(list.empty() ? "" : ", ").append(c->name.empty() ? std::to_string(c->index) : c->name);
    return {QUARLIN_ERROR_AMBIGUOUS_DEVICE, -1, "several compatible devices: " + list};
}

int pendingStopSignal()
{
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (const int signal : {SIGINT, SIGTERM})
        if (sigismember(&pending, signal) == 1) return signal;
    return 0;
}

std::string signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}

}  // namespace quarlin
