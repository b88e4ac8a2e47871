// Calls a function with 32-bit arguments pushed right to left, as a host
// does, and reports how far the stack pointer moved across the call: 0 when
// the callee removed its arguments (stdcall), -4 per argument when it left
// them for the caller (cdecl).
#pragma once

#include <cstdint>

namespace tolvane::test {

struct StackCall {
    uint32_t result;
    int32_t stackDelta;
};

StackCall CallMeasuringStack(const void *function, const uint32_t *args, uint32_t count);

}  // namespace tolvane::test
