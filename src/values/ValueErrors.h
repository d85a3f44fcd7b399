#pragma once

// Runtime error numbers that only the value procedures raise, next to the
// shared ones in ErrNo.
namespace ValueErrNo {
constexpr int OutOfMemory = 7;
constexpr int InvalidUseOfNull = 94;
constexpr int InvalidPropertyArrayIndex = 381;
constexpr int NoSuchProperty = 438; // "Object doesn't support this property or method"
} // namespace ValueErrNo
