// Open registry keys and the HKEY values that name them.
//
// A handle is a number from a table, never an address: values are multiples
// of 4 below 0x80000000, so they never meet the predefined roots, and a value
// is not issued again while a handle holding it is open. An open key records
// its file, root and path (as created), not a node of the tree: a key that
// another process deletes is found missing on the next call. Deletions made
// through this process also mark the handles open on the deleted keys, so a
// key deleted and made again here is not the one an old handle designates.
//
// Thread-safe: one leaf mutex guards the table.
#pragma once

#include <string>
#include <vector>

#include "common/reg_api.h"
#include "runtime/registry_tree.h"

namespace quenlor::registry {

struct KeyRef {
    std::string file;
    Root root = Root::kLocalMachine;
    std::vector<std::u16string> path; // components below the root
    REGSAM access = 0;                // the KEY_* rights the handle was opened with
};

// The key `handle` designates: ERROR_SUCCESS, ERROR_INVALID_HANDLE (zero,
// closed, foreign or an unsupported root) or ERROR_KEY_DELETED. A predefined
// root reads QUENLOR_REGISTRY afresh and has every right.
LONG ResolveHandle(HKEY handle, KeyRef &key);

// A new handle for `key`; null when the table is full.
HKEY AddHandle(KeyRef key);

// False if `handle` is not an open handle of the table (roots included).
bool RemoveHandle(HKEY handle);

// Marks every open handle on `key` or below it as deleted.
void MarkHandlesDeleted(const KeyRef &key);

// Whether `inner` is `outer` or lies below it (names compared ignoring case).
bool IsSameOrBelow(const KeyRef &inner, const KeyRef &outer);

} // namespace quenlor::registry
