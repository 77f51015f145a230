'use strict';
// Which TCP connections the viewer keeps. Any local user can open
// connections to a loopback port, token or not, and every open connection
// holds a file descriptor; without a bound, enough idle ones fill the
// process's descriptor table and nobody gets in. So:
// - a connection that has not signed in (sent a request that passed the
//   access check) is closed `authTimeoutMs` after it was accepted;
// - at most `maxConnections` are open, and at most `maxPerAddress` from one
//   remote address. A new connection over a cap closes the oldest
//   connection in that cap's scope that has not signed in, and is refused
//   (closed at once) when there is none: signed-in connections are never
//   closed to make room.
// A connection over a cap costs its accept and its close, nothing more. A
// signed-in client that opens a new connection while idle ones fill the
// caps takes the place of the oldest; it is only at risk when it is slower
// to send its request than as many new connections take to arrive as the
// cap holds. onCapReached({kind: 'overall' | 'address', limit, address})
// is called the first time each cap is reached.
const fs = require('node:fs');

// Descriptors left for everything else the process opens: the X
// connection, files, the capture's own.
const SPARE_DESCRIPTORS = 64;

// The soft limit on open files, or Infinity where it cannot be read.
function openFileLimit() {
  try {
    const match = /^Max open files\s+(\d+)/m.exec(fs.readFileSync('/proc/self/limits', 'utf8'));
    return match ? Number(match[1]) : Infinity;
  } catch {
    return Infinity;
  }
}

class ConnectionGate {
  constructor({
    maxConnections = 2048, maxPerAddress = 1024, authTimeoutMs = 5000, onCapReached = () => {},
    now = () => Date.now(), fileLimit = openFileLimit(),
  } = {}) {
    this.maxConnections = Math.max(1, Math.min(maxConnections, fileLimit - SPARE_DESCRIPTORS));
    this.maxPerAddress = Math.min(maxPerAddress, this.maxConnections);
    this.authTimeoutMs = authTimeoutMs;
    this.onCapReached = onCapReached;
    this.now = now;
    this.records = new Map(); // every kept socket -> {address, openedAt, signedIn}
    this.waiting = new Map(); // those not signed in, oldest first
    this.addresses = new Map(); // address -> {open, waiting: Set of sockets, oldest first}
    this.signedIn = 0;
    this.reached = new Set();
    this.timer = null;
    this.stats = { accepted: 0, refused: 0, evicted: 0, timedOut: 0, mostOpen: 0 };
  }

  get open() {
    return this.records.size;
  }

  // A new connection: kept, or closed at once.
  admit(socket) {
    const address = socket.remoteAddress || '';
    const peers = this.addresses.get(address);
    if (peers && peers.open >= this.maxPerAddress && !this.makeRoom('address', peers.waiting, this.maxPerAddress, address)) {
      return this.refuse(socket);
    }
    if (this.records.size >= this.maxConnections && !this.makeRoom('overall', this.waiting, this.maxConnections, address)) {
      return this.refuse(socket);
    }
    const record = { address, openedAt: this.now(), signedIn: false };
    this.records.set(socket, record);
    this.waiting.set(socket, record);
    const entry = peers || { open: 0, waiting: new Set() };
    entry.open++;
    entry.waiting.add(socket);
    this.addresses.set(address, entry);
    this.stats.accepted++;
    this.stats.mostOpen = Math.max(this.stats.mostOpen, this.records.size);
    socket.once('close', () => this.forget(socket));
    if (!this.timer) this.arm();
    return true;
  }

  // The connection carried a request that passed the access check: it
  // stays until it closes by itself.
  signIn(socket) {
    const record = this.records.get(socket);
    if (!record || record.signedIn) return;
    record.signedIn = true;
    this.signedIn++;
    this.waiting.delete(socket);
    this.addresses.get(record.address).waiting.delete(socket);
  }

  isSignedIn(socket) {
    const record = this.records.get(socket);
    return Boolean(record && record.signedIn);
  }

  sockets() {
    return [...this.records.keys()];
  }

  close() {
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Closes the oldest of `candidates` (sockets not signed in); false when
  // there is none.
  makeRoom(kind, candidates, limit, address) {
    this.capReached(kind, limit, address);
    const oldest = candidates.keys().next();
    if (oldest.done) return false;
    this.stats.evicted++;
    this.drop(oldest.value);
    return true;
  }

  refuse(socket) {
    this.stats.refused++;
    destroy(socket);
    return false;
  }

  capReached(kind, limit, address) {
    if (this.reached.has(kind)) return;
    this.reached.add(kind);
    this.onCapReached({ kind, limit, address });
  }

  drop(socket) {
    this.forget(socket);
    destroy(socket);
  }

  forget(socket) {
    const record = this.records.get(socket);
    if (!record) return;
    this.records.delete(socket);
    this.waiting.delete(socket);
    if (record.signedIn) this.signedIn--;
    const peers = this.addresses.get(record.address);
    peers.waiting.delete(socket);
    if (--peers.open === 0) this.addresses.delete(record.address);
  }

  // One timer, for the oldest connection not signed in: they were all given
  // the same time, so the rest are due after it.
  arm() {
    const oldest = this.waiting.values().next();
    if (oldest.done) return;
    const dueIn = Math.max(0, oldest.value.openedAt + this.authTimeoutMs - this.now());
    this.timer = setTimeout(() => this.sweep(), dueIn);
    this.timer.unref();
  }

  sweep() {
    this.timer = null;
    const now = this.now();
    for (const [socket, record] of this.waiting) {
      if (record.openedAt + this.authTimeoutMs > now) break;
      this.stats.timedOut++;
      this.drop(socket);
    }
    this.arm();
  }
}

// A reset rather than a close: a connection turned away leaves no
// TIME_WAIT entry behind on our side.
function destroy(socket) {
  if (typeof socket.resetAndDestroy === 'function' && !socket.destroyed) {
    try {
      socket.resetAndDestroy();
      return;
    } catch {
      // not connected (any more): a plain destroy below
    }
  }
  socket.destroy();
}

module.exports = { ConnectionGate, openFileLimit };
