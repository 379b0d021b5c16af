#pragma once
// The built-in tractor-trailer's mesh stream (made by tools/truckgen_main.cpp): a u32 length
// word, then that many bytes, in the form buildFullCar reads.

#include <cstdint>

constexpr int BuiltinTruckStreamBytes = 4190;

extern const uint8_t builtinTruckStream[4 + BuiltinTruckStreamBytes];
