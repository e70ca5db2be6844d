// The lock order of the server programs (mwserver and mwdatahost): every lock a server thread
// takes, in the order it may be taken. A thread may take a lock while it holds only locks that
// stand above it in the table, never one below it. Two locks the table marks "apart" are never
// held together, so neither order is allowed between them; a change that makes one thread
// hold both must choose their order here first. The headers of the owners state each lock's
// own contract and point here for the order. The client's locks (TClientChannel,
// TTcpClientSocket) are not the server's and are not listed.
//
//  #  Lock (owner::member)              What it guards
//  -- --------------------------------- ---------------------------------------------------------
//  0  the login listeners' lock         the listeners of changed logins (TSqlInstance::Add-
//     (SqlInstance.cpp)                 LoginListener). Held while they run, on the housekeeping
//                                       thread with nothing else held; the connection pool's
//                                       listener takes 8, and frees members (the engine's locks)
//                                       after letting 8 go.
//  1  TDataService::TReplySink::lock    which adapter a late deferred reply goes to. Its Complete
//                                       holds it through TRequestAdapter::Complete, which takes 2
//                                       and the locks below it.
//  2  TRequestAdapter::channelGuard_    the adapter's channel_ while a worker's step uses it:
//     (shared_mutex)                    shared by those steps (a reply, a count, Complete),
//                                       exclusive while the channel is set or let go; also by a
//                                       call's memory meter as its XML parse grows (countMore).
//                                       Only the adapter's own steps take it, so code holding the
//                                       channel lock still calls Send and GetCurrentSocket.
//  3  TTcpServerSocket::hookLock_       the socket's hooks. The select loop holds it through
//     (re-entrant)                      every event it raises; the setters take it alone, so a
//                                       clear waits for an event that runs. Apart from 2: the
//                                       loop never takes 2, and 2's holders never take 3.
//  4  the channel lock:                 the server's connections: the client list, every accepted
//     TTcpServerSocket::lock_ (the      connection's state and its life (a connection pointer is
//     listening socket's), also         used only under it, since the loop deletes a connection
//     TServerChannel::Lock and          right after its close event), the per-address counts, the
//     TRequestAdapter::Lock             channel's TQueuedBytes, each connection's record
//                                       (ConnectionRecord.h: the loop's part, the channel's)
//                                       but its output queue and its request queue part. The
//     (re-entrant)                      channel's arrival, accept, close, input-ended and stopping
//                                       events run under it, on the select loop.
//  5  TServerChannel::eventLock_        the channel's event handlers (OnAccept, OnClose...), which
//     (re-entrant)                      run under it; also "output over bound" and "output
//                                       drained", raised under 4 by any thread whose count
//                                       change the channel checks (CountQueued, GrowQueued, EndReply)
//                                       or that gives bytes back (never with 9 or 10 held). Whatever a handler takes comes below it:
//                                       OnReceiveDone runs under it without 4.
//  6  TRequestAdapter::listenerLock_    the close listeners, which DoClose calls under 4 and 5;
//     (re-entrant)                      the data service's listener takes 8a (never 8). Apart
//                                       from 9 and 10.
//  7  SessionLock (Serverpublic.h,      mwserver's session records, counters and walks over the
//     re-entrant)                       clients (with 4 above it for a walk), and the session on
//                                       each connection's record (set by the accept event,
//                                       under 3 and 5 without 4). Memory only.
//  8  TConnectionPool::lock_            the pool's members and their state, its waits, parked ends
//     (re-entrant)                      and rollback queue, and what its starter is asked to
//                                       start. Never under 1-7: held over a member's reset
//                                       (SQL), it would make them wait for it. A client
//                                       connection's close is noted under 8a and applied by
//                                       the next taker of 8; a call reserves a member after
//                                       letting 4 go, and looks at its connection again after.
//  8a TConnectionPool::closedLock_      the closes of client connections noted and not yet
//                                       applied: taken under 4-6 by the data service's close
//                                       listener, on the select loop, and under 8 to apply them.
//                                       Only the starter's queue (a leaf) is taken under it.
//  9  TServerRequestQueue::lock_        the adapter's listed calls, in their connections' records,
//     (re-entrant)                      and each call's closed flag (set under 4 and 9, so either
//                                       one reads it).
// 10  TRequestAdapter::deferredLock_    the calls whose reply is deferred.
// 11  TWorkerPool::mutex_               who runs next: the connections' lines (in their
//                                       records) and the table of those in use, the addresses'
//                                       turns, rounds, running places, threads and the calls
//                                       taken for threads its starter has still to start (the
//                                       starter takes it alone, and starts threads without it).
//                                       Apart from 9 and 10 (taken after letting them go). A
//                                       record the pool gives up is let go after it.
// 12  TCatalogueQueue::mutex_           the catalogue queue's jobs, turns and waits; posted under
//                                       4 and 7 (mwserver).
// 13  TAdmissionWatch::mutex_           the connections not yet admitted, by deadline (mwserver).
// 14  TRequestAdapter::registryLock_    the registered methods: shared to read a call's method on
//     (shared_mutex)                    the loop (under 4) and to find its handler (alone; the
//                                       handler runs without it), exclusive to register.
// 15  TTcpServerSocket::keepAliveLock_  the keep-alive settings given to each accepted connection.
// 16  TLoopThreadState::mutex_          which thread ends the select loop (the wait is outside).
// 17  TCustomTcpSocket::lock_ of an     that socket's own handle and flags; taken by its getters
//     accepted connection (re-entrant)  (its address) under 4 or alone.
// 18  TConnectionRecord::outputLock     one accepted connection's output queue: under 4 to queue a
//                                       frame, to look at a stalled peer and to flush at the end;
//                                       alone to write a reply begun (WriteReply) and, on the loop,
//                                       what a peer takes. Never held while waiting for 4.
// 19  TReplyBuffers' kept-rooms lock    the reply rooms lent and kept (OutputQueue.cpp).
//     (OutputQueue.cpp)
//  -- The catalogue and the SQL engine. Their own chain: the catalogue lock is taken with none
//     of 1-19 held; the engine's locks under it, under 8, or with nothing held (a request's
//     statements on its member).
// 20  the catalogue lock:               mwserver's one catalogue connection: every statement and
//     TCatalogueQueue::lock_ (also      every query opened, closed or freed on it. Taken alone (the
//     TMwServerForm::CatalogueLock,     writer thread's jobs, the start-up, the login log); held
//     re-entrant)                       across SQL, since that is what it is for.
// 21  TSqlInstance::Open's per-folder   one folder being made and opened; the registry's lock (22)
//     opening mutex                     is taken under it to look again and to note the folder.
// 22  TSqlInstance::Open's registry     the folders open in the process and those kept open; never
//     mutex                             held across a file.
// 23  TSqlInstance::mutex_              one instance's master catalogue, logins, checks and uses;
//                                       held over its own master file's statements, not over a
//                                       password check (the slow hash runs without it).
// 24  the slow password work's lock     the process's places for slow password checks and each
//     (SqlInstance.cpp)                 asker's turn; taken without 23, never held over a check
//                                       (its waits are on its own condition).
//  -- Leaves: the platform's own locks, taken inside one platform call that takes no other
//     lock while it holds it: the posted-message queues, TThreadTimer::mutex_ and
//     TThread::startLock_ (a timer's OnTimer and a thread's work run without them), TEvent's,
//     the recordsets' spare blocks, the memory folder's check, the side threads' queues
//     (TSideThread::mutex_: the worker pool's and the connection pool's starters and the
//     housekeeping thread; the work posted runs without it). Any lock above may be held when
//     they are taken.
//
// The rules that go with the order:
// - Taken with none of the others held: 0 (the login listeners'), 20 (the catalogue lock), and 3
//   (by the select loop and the hook setters). 2 is taken with nothing held but 1: its holders are a worker's own steps,
//   a deferred reply's Complete, and a call's memory meter, which counts only its XML parses
//   (no lock of this table is held across a parse).
// - Never held across SQL: 1-7, 8a and 9-19, so that no connection, no "accept" and not the
//   select loop wait for a statement. 8, the pool's lock, is held over the reset of a member
//   given back (the rollback of a transaction its request left open, "set nocount off" and "use
//   [master]"), so that no other take or give-back sees a member half reset; the members' own
//   requests run without it, and a closed client's rollback runs on the pool's threads without
//   it. So 8 is never taken while any of 1-7 is held (only 0 may be held): what the channel
//   lock's holders ask of the pool is only noted (8a).
// - Nothing held under 4 (or on the select loop) starts a thread or gives memory back to the
//   system: both wait on every other thread's memory work (the address-space lock). Threads are
//   started by the pools' starters, and memory given back on the housekeeping thread
//   (platform/core/SideThread.h), each holding none of these locks while it does it.
// - Never held while waiting on a peer: all of them. A frame goes into its connection's output
//   queue whole (4, then 18) and the socket takes what it can at once; a reply is counted and
//   its connection kept under 4 and 9, written under 18 alone, then ended under 4. No thread
//   waits for the main thread, or for the select loop, while holding 4 or 7: counter changes
//   reach the window through a posted message.
// - Waits: TConnectionPool's waits, the catalogue queue's Drain and the worker pool's idle wait
//   each wait on their own lock's condition and hold no other lock of this table; a deferred
//   reply's callback (a parked end, a reservation handed over, a catalogue job done) runs with
//   none of its owner's locks held, so that it may take 1 (or 7, let go again) and then 2 and 4.
// - Shared and exclusive: 2 and 14 are the only shared locks. Shared holders of 2 take 4 under
//   it; its exclusive holder (SetChannel, detaching) takes 5 and lets it go, then 11, then 4 and
//   9. 4, 5, 6, 7, 8, 9, 17 and 20 are re-entrant: a handler run under one may take it again.
// - A lock released before the next is taken sets no order: the adapter's close handling takes
//   9 and lets it go before 6, and a reply takes 11 only after letting 9 and 10 go.
#pragma once
