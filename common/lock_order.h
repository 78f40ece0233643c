// The lock order of the process: every lock of the system, and the order in
// which a thread may hold them. A thread that holds a lock takes only locks
// that come after it here; locks on one line with "never both" are never
// held together. Every header that declares one of these locks points here.
//
// This header declares nothing: the locks live with what they guard, and
// the order spans layers, so it is written once, below all of them.
//
//   server/  OServer::groupsLock_          the server's groups
//     -> group/  OGroup::nameLock_         a group's name (the server's name
//                                          search and rename hold groupsLock_)
//
//   group/   OGroup::lock_                 a group's deliveries: held from the
//                                          collection of the marked items until
//                                          the last sink has returned; the only
//                                          lock held while sinks are called,
//                                          and re-entrant for their calls back
//     -> group/  OItemEnum::mutex_         an item enumerator's position
//     -> group/  OGroup::adviseLock_       a group's advise holder
//     -> group/  OGroup::itemLock_         a group's item state (GroupItems:
//                                          items, records, topics, queued
//                                          requests)
//     -> tagdb/  docLock, tagLock or       the tree's shape / tag values and
//                OPort::lock               poll lists (tagdb/tag_lock.h) / one
//                (never two of them)       serial line and the exchanges on it
//                                          (tagdb/port.h): a poll or write
//                                          holds a port's lock for its
//                                          exchanges and tagLock only before
//                                          and after them
//     -> platform/ a line's ExchangeLock   one exchange on a line, from its
//                                          purge to its last read, and a drain
//                                          (platform/serial_line.h): a lock of
//                                          the line's own, or the lock of the
//                                          TCP connection that the lines of
//                                          several ports share (Connection::
//                                          lock, platform/tcp_line.cpp), so
//                                          held under any of those ports' locks
//
// Leaves, held for a few instructions and never while taking another lock or
// calling out of the system:
//   com/     SinkTable::mutex_             the sinks of one connection point
//                                          (the server's IOPCShutdown sinks, a
//                                          group's IOPCDataCallback sinks)
//   group/   ODataAdviseHolder::lock_      a group's advise connections
//   com/     HandleTable::mutex_           the handles of one table
//   com/     OSnapshotEnum::mutex_         an enumerator's position
//   group/   OwnerLink::mutex_             a group's link to its server
//   server/  serverListLock                the process's servers
//   tagdb/   DeviceHealth::lock_           a device's counters (taken under a
//            DeviceWatch::lock_            port's lock, or under tagLock by the
//                                          diagnostics poll; one at a time)
//   platform/ the log's sink               one line at a time
//   platform/ the list of ending threads   threads detached and not joined
//   platform/ refusedLock                  the port map values already logged as
//                                          refused (taken under OPort::lock)
//   platform/ connectionsLock              the shared TCP connections by
//                                          endpoint (taken under OPort::lock
//                                          when a line is opened)
//   platform/ HostLookup::State::lock      a connection's name lookup and its
//                                          result (taken under the connection's
//                                          lock, and by the lookup's thread)
//   platform/ resolverLock                 the test hook of the name lookup
//   platform/ the log's queue mutex        lines waiting for the log's writer
//   platform/ the log's hook mutex         the test hook (held while it runs)
//
// Sinks and other client code are called with none of these locks held,
// except a group's lock_ while its deliveries call its sinks: what a sink
// calls from there (server and group methods alike) takes its locks after
// that lock_.
// The re-entrant locks (all of them are CriticalSections) may be taken again
// by the thread that holds them: a device poll holds its port's lock and
// each of its exchanges takes it again.
#pragma once
