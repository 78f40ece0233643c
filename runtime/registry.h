// The registry of the POSIX runtime: where it lives and what its file is.
//
// The whole registry is one UTF-8 text file in the manner of a .reg export:
//
//   Quenlor Registry 1
//
//   [HKEY_LOCAL_MACHINE\Software\Quenlor\Ports]
//   @="default text"
//   "COM1"="/dev/ttyUSB0"
//   "Count"=dword:00000001
//   "Blob"=hex:01,02,ff
//   "Other"=hex(7):41,00,00,00,00,00
//
// The first line names the format and its version. Each key that exists has
// a section, parents before children; "@" is the default value. Strings are
// REG_SZ data with one terminating zero and no other zero; inside quotes \\,
// \", \n, \r, \t and \uXXXX are the escapes. Any other data (and a REG_SZ that
// is not such a string) is written as hex(type) so that every byte survives.
// Blank lines and lines starting with ';' are ignored.
//
// The file is the one QUENLOR_REGISTRY names, read each time a key is opened
// from a predefined root; unset or empty, it is $HOME/.quenlor/registry.reg.
// Beside it live "<file>.lock" (the flock that orders readers and writers of
// every process) and, during a write, "<file>.tmp". A missing file is an
// empty registry; a malformed one is reported on standard error and refused
// (ERROR_BADDB) until it is repaired, never overwritten.
//
// Keys nest at most 512 levels below a root.
//
// Pieces: registry_tree (keys and values in memory), registry_format (text to
// tree and back), registry_store (locking, caching, atomic replacement),
// registry_handles and registry_api (the Reg* calls). Their locks are leaves:
// none is held while calling outside the registry.
#pragma once

#include <string>

namespace quenlor::registry {

// The registry file's absolute path as the environment gives it now.
std::string RegistryFilePath();

} // namespace quenlor::registry
