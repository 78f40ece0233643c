// Value conversion between a tag's own type and the types that clients ask
// for, on every path that hands a value out or takes one in.
//
// Deliveries and reads give a client its item's requested type; writes
// store the tag's canonical type, so that every client of a tag reads the
// same type. A value that the standard change-type rules cannot convert is
// OPC_E_BADTYPE; running out of memory is E_OUTOFMEMORY. Stateless and safe
// from any thread.
#pragma once

#include "common/com_api.h"
#include "common/opc_da.h"

namespace quenlor {

// `out` (uninitialised) becomes `in` converted to `type` (VT_EMPTY: as it
// is). On failure `out` is VT_EMPTY. Every byte of `out` is written, so it
// may be copied into a stream as it lies in memory.
HRESULT ConvertValue(VARIANT &out, const VARIANT &in, VARTYPE type);

// Whether `type` is a scalar type that the conversion rules turn a value
// into, and so a type that a client may ask for or write in: VT_EMPTY (the
// tag's own type), the integers, VT_R4, VT_R8, VT_DATE, VT_BOOL and VT_BSTR.
// Any other (arrays, references, VT_NULL, unknown numbers) is OPC_E_BADTYPE.
bool IsConvertibleType(VARTYPE type);

} // namespace quenlor
