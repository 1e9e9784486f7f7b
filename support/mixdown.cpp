#include "support/mixdown.h"

#include <cmath>
#include <numbers>

namespace support {

std::optional<double> summed_mixdown_db(int channels) {
    // The left side's share of each position: the front left whole, the centre and the
    // rear left at -3 dB, the LFE at half the centre's (-9 dB); the right side's mirror it.
    constexpr double half_power = std::numbers::sqrt2 / 2;
    constexpr double left_share[] = {1.0, 0.0, half_power, half_power / 2, half_power, 0.0};
    if (channels != 3 && channels != 4 && channels != 6) return std::nullopt;
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += left_share[c];
    return 20 * std::log10(sum);
}

}  // namespace support
