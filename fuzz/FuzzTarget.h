#pragma once
// The entry point every harness defines: libFuzzer calls it with each generated input, and the
// replay test with each kept one. It must not crash, leak or hang on any input, and returns 0.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
