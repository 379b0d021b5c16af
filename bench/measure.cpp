/*
 * Reads the steady clock in milliseconds and draws nearest-rank percentiles and the maximum from
 * recorded step times.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>

double steptimes::percentile(double p) const {
    if (ms.empty()) return 0.0;
    std::vector<double> sorted(ms);
    std::sort(sorted.begin(), sorted.end());
    // Ten samples at p = 95 give ceil(9.5) = 10, so sorted[9]; the clamps keep p = 0 in range.
    size_t rank = (size_t)std::ceil(p / 100.0 * (double)sorted.size());
    if (rank < 1) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

double steptimes::maxMs() const {
    double m = 0.0;
    for (double v : ms) m = std::max(m, v);
    return m;
}

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
