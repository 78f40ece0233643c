// ClearOutputs: the first step of a call that hands results back through
// pointers. Every output the caller passed is set to a value-initialised
// object (a null pointer, zero), so that a call that fails early leaves
// nothing behind that the caller might free or read; null pointers, which
// the call refuses afterwards or treats as "not wanted", are skipped.
#pragma once

namespace quenlor {

template <class... T> void ClearOutputs(T *...outputs)
{
    ((outputs != nullptr ? static_cast<void>(*outputs = T{}) : static_cast<void>(0)), ...);
}

} // namespace quenlor
