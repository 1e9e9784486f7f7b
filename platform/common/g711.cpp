// G.711 as its recommendation tabulates it: µ-law with a bias of 132 on 14 bits, A-law on
// 13 bits with its even bits inverted.
#include "platform/common/g711.h"

#include <algorithm>
#include <bit>

namespace mmcommon {

BYTE mulaw_of(int16_t sample) {
    constexpr int bias = 0x84, clip = 32635;
    int sign = sample < 0 ? 0x80 : 0;
    int magnitude = std::min(sign ? -int{sample} : int{sample}, clip) + bias;
    // The segment is the highest bit set of bits 7 to 14 (the bias sets one), counted from 7.
    const int exponent = std::bit_width(static_cast<unsigned>(magnitude)) - 8;
    int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<BYTE>(~(sign | exponent << 4 | mantissa));
}

BYTE alaw_of(int16_t sample) {
    int magnitude = sample >> 3;  // 13 bits
    int sign = magnitude >= 0 ? 0x80 : 0;
    if (!sign) magnitude = -magnitude - 1;
    // The segment: how often 32 doubles within the magnitude (below 2^12), 0 to 7.
    const int exponent = magnitude >= 32 ? std::bit_width(static_cast<unsigned>(magnitude)) - 5 : 0;
    int mantissa = exponent == 0 ? magnitude >> 1 : (magnitude >> exponent) & 0x0F;
    return static_cast<BYTE>((sign | exponent << 4 | mantissa) ^ 0x55);
}

int16_t mulaw_sample(BYTE code) {
    const int u = static_cast<BYTE>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

int16_t alaw_sample(BYTE code) {
    const int a = code ^ 0x55;
    const int exponent = (a >> 4) & 0x07;
    const int mantissa = a & 0x0F;
    const int magnitude =
        exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

}  // namespace mmcommon
