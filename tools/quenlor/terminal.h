// The terminal and the signals of the process, for the subcommands that run
// until they are told to stop (watch, bridge).
//
// IsTerminal, TerminalColumns and TerminalRows ask about a stream's
// descriptor.
// StopSignals makes SIGINT and SIGTERM set a flag instead of ending the
// process, so that a run can end cleanly (unadvise, remove its group,
// release the server); the handlers only store to a lock-free atomic. It
// also ignores SIGPIPE, so that a peer gone in the middle of a write is a
// failed write.
#pragma once

#include <cstdio>

namespace quenlor::client {

bool IsTerminal(std::FILE *stream);
// The terminal's width in columns; 0 if it is not known.
int TerminalColumns(std::FILE *stream);
// The terminal's height in rows; 0 if it is not known.
int TerminalRows(std::FILE *stream);

// Gives each standard stream that the process was started without (a
// closed standard output, say) a descriptor that refuses writes, so that
// a write to it fails and no file the process opens later takes its
// number. Call first thing in main.
void GuardStandardStreams();

// Installs the handlers; call once, before waiting.
void CatchStopSignals();
// True once SIGINT or SIGTERM has come.
bool StopRequested();

} // namespace quenlor::client
