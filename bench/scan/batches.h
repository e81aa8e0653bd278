#pragma once

// How the scan programs time a call: batches of repetitions, each batch
// giving one figure, of which they print the median.

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchscan {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nanoseconds per repetition of `work`, one figure per batch.
template <typename Work>
std::vector<double> timeBatches(int batches, int batchSize, Work work)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> perRepetition;
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < batchSize; ++i) work();
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        perRepetition.push_back(took.count() / batchSize);
    }
    return perRepetition;
}

}  // namespace benchscan
