'use strict';
// Turns one display's getFrame results into WebSocket messages, keeps the
// latest picture, and feeds every page connected to that display.
//
// Flow control. A page acknowledges every frame once it has painted all of
// its tiles (wire.js). The bytes of the frames sent to it and not yet
// acknowledged are its backlog: they sit in our socket buffer
// (ws.bufferedAmount), in the network, or in the browser's queue, waiting to
// be decoded. A new frame is not sent to a page whose backlog would go over
// `maxBacklogBytes` (or twice the kept picture, if that is larger), or whose
// oldest unacknowledged frame is older than `maxLagMs`. The page is then
// "behind": it is sent nothing, and the server only remembers which tile
// places changed meanwhile (at most one entry per place). Once the page has
// acknowledged everything, it is sent one catch-up frame with the latest
// state of exactly those places, and is live again.
//
// Acknowledgements are a client's word; the socket's own send queue is a
// fact. A client is behind whenever what is really queued for it would go
// over the limit, whatever it acknowledged, and it catches up only once that
// queue has drained. An acknowledgement of frames never sent is a bad
// message: counted, and ignored.
//
// So a slow page costs the server a bounded backlog and one small set, a
// page on a slow link or a slow machine shows fewer frames instead of falling
// further and further behind, and no page ever misses the final state of a
// place. A page that connects is sent the whole kept picture first.
//
// Moves (a capture opened with moves: true) go to live pages as a moves
// message before their frame. The kept picture cannot follow them: after a
// frame with moves it is stale until a frame covers the whole picture, so a
// page that connects or catches up meanwhile waits, behind, for that frame,
// which `onStale` is called to ask for (a keyframe request).
//
// A page may ask for another display (select): at most `selectsPerSecond`
// times a second on average, `selectsPerSecond` at once; the rest are
// counted and ignored, before they cost anything but their decoding.
const { performance } = require('node:perf_hooks');
const wire = require('./wire');
const { TileStore } = require('./tile_store');

const OPEN = 1; // WebSocket.OPEN

// Tiles carry a JPEG image, or raw B, G, R, A pixels when the module could not
// compress them; anything else is not a tile we can show.
function tileEncoding(tile) {
  const data = tile.data;
  if (!data || typeof data.length !== 'number') return null;
  if (data.length === tile.width * tile.height * 4) return wire.ENCODING_RAW;
  if (data.length > 2 && data[0] === 0xff && data[1] === 0xd8) return wire.ENCODING_JPEG;
  return null;
}

class StreamHub {
  constructor({
    maxFramesInFlight = 3, maxBacklogBytes = 8 * 1024 * 1024, maxLagMs = 250, selectsPerSecond = 4, now = () => performance.now(),
  } = {}) {
    this.maxFramesInFlight = maxFramesInFlight;
    this.selectsPerSecond = selectsPerSecond;
    this.maxBacklogBytes = maxBacklogBytes;
    this.maxLagMs = maxLagMs;
    this.now = now;
    this.store = new TileStore();
    this.clients = new Set();
    this.lastTimeMs = 0;
    this.session = null; // the latest session message, for pages that connect later
    this.pointer = null; // the latest pointer message, and the latest shape's
    this.pointerShape = null;
    this.onSelect = null; // (point, client): a page asked for another display
    this.onStale = null; // (): the kept picture is stale and a page waits for it
    this.staleAsked = false; // onStale called since the picture went stale
    this.stats = { frames: 0, tiles: 0, bytes: 0, skippedTiles: 0, droppedFrames: 0, sentBytes: 0, badMessages: 0, ignoredSelects: 0 };
  }

  // A new session (another display): its first frame is a whole picture,
  // and nothing of the old one may reach a page after it.
  restart() {
    this.store.reset(0, 0);
    this.staleAsked = false;
  }

  // `frame` is a getFrame result; `timeMs` the wall-clock time it was returned.
  publish(frame, timeMs) {
    const store = this.store;
    if (frame.width !== store.width || frame.height !== store.height) {
      store.reset(frame.width, frame.height);
      // A page that is behind has nothing of the new picture yet.
      for (const client of this.clients) if (client.changed) client.changed = 'all';
    }
    const messages = [];
    const keys = [];
    let area = 0;
    const moves = frame.moves && frame.moves.length > 0 ? wire.encodeMoves(frame.moves, Buffer.allocUnsafe) : null;
    let bytes = wire.HEADER_BYTES + (moves ? moves.length : 0);
    for (const tile of frame.tiles) {
      const encoding = tileEncoding(tile);
      if (encoding === null) {
        this.stats.skippedTiles++;
        continue;
      }
      const message = wire.encodeTile(tile, encoding, timeMs, Buffer.allocUnsafe);
      keys.push(store.put(tile, message));
      messages.push(message);
      area += tile.width * tile.height;
      bytes += message.length;
    }
    if (messages.length === 0 && !moves) return;
    this.lastTimeMs = timeMs;
    const flags = area === frame.width * frame.height ? wire.FLAG_WHOLE : 0;
    if (flags & wire.FLAG_WHOLE) {
      this.store.stale = false;
      this.staleAsked = false;
    } else if (moves) {
      this.store.stale = true;
    }
    const head = wire.encodeFrame(
      { flags, width: frame.width, height: frame.height, tileCount: messages.length, timeMs },
      Buffer.allocUnsafe,
    );
    this.stats.frames++;
    this.stats.tiles += messages.length;
    this.stats.bytes += bytes;
    for (const client of this.clients) this.deliver(client, head, messages, bytes, moves ? null : keys, moves);
  }

  // Registers an open WebSocket and sends it the kept picture.
  addClient(ws) {
    const client = {
      ws,
      changed: null, // null: live; else the places changed while behind (a Set, or 'all')
      inFlight: [], // frames sent and not yet acknowledged: {bytes, sentAt}
      backlogBytes: 0,
      acknowledged: 0,
      framesSent: 0,
      droppedFrames: 0,
      sentBytes: 0,
      badMessages: 0,
      selectBudget: this.selectsPerSecond, // selects it may make now
      selectBudgetAt: this.now(),
      ignoredSelects: 0,
    };
    this.clients.add(client);
    ws.on('close', () => this.clients.delete(client));
    ws.on('message', (data, isBinary) => this.receive(client, isBinary ? wire.decode(data) : null));
    this.sendState(client);
    if (this.store.stale) this.awaitWhole(client);
    else this.sendPicture(client, this.store.picture(), wire.FLAG_RESENT);
    return client;
  }

  receive(client, message) {
    if (message && message.type === 'ack' && this.acknowledge(client, message.framesPainted)) return;
    if (message && message.type === 'select' && this.onSelect) {
      if (this.spendSelect(client)) this.onSelect({ x: message.x, y: message.y }, client);
      else {
        client.ignoredSelects++;
        this.stats.ignoredSelects++;
      }
      return;
    }
    client.badMessages++;
    this.stats.badMessages++;
  }

  // A token bucket: refilled at selectsPerSecond, holding as many.
  spendSelect(client) {
    const now = this.now();
    const refill = ((now - client.selectBudgetAt) / 1000) * this.selectsPerSecond;
    client.selectBudget = Math.min(this.selectsPerSecond, client.selectBudget + refill);
    client.selectBudgetAt = now;
    if (client.selectBudget < 1) return false;
    client.selectBudget--;
    return true;
  }

  // Session and pointer messages are small and only the latest matters: a
  // page that is behind gets them when it catches up.
  publishSession(session) {
    this.session = wire.encodeSession(session, Buffer.allocUnsafe);
    for (const client of this.clients) if (!client.changed) this.sendSmall(client, this.session);
  }

  // pointer: a getPointer result; its shape, when present, is kept for
  // pages that connect later.
  publishPointer(pointer) {
    if (pointer.shape) this.pointerShape = pointer.shape;
    this.pointer = wire.encodePointer(pointer, Buffer.allocUnsafe);
    for (const client of this.clients) if (!client.changed) this.sendSmall(client, this.pointer);
    if (pointer.shape) this.pointer = wire.encodePointer({ ...pointer, shape: null }, Buffer.allocUnsafe);
  }

  sendState(client) {
    if (this.session) this.sendSmall(client, this.session);
    if (this.pointer) {
      const pointer = wire.decode(this.pointer);
      this.sendSmall(client, this.pointerShape ? wire.encodePointer({ ...pointer, shape: this.pointerShape }, Buffer.allocUnsafe) : this.pointer);
    }
  }

  sendSmall(client, message) {
    const ws = client.ws;
    if (ws.readyState === OPEN && ws.bufferedAmount <= this.limitBytes) ws.send(message);
  }

  // Catches up the pages that are behind and whose queue has drained since:
  // for a still screen, where no new frame comes to trigger it.
  tick() {
    for (const client of this.clients) if (client.changed && this.canCatchUp(client)) this.catchUp(client);
  }

  get behindClients() {
    let count = 0;
    for (const client of this.clients) if (client.changed) count++;
    return count;
  }

  // `framesPainted` counts the frames painted on this connection so far;
  // returns false when that is more than were sent.
  acknowledge(client, framesPainted) {
    if (framesPainted > client.framesSent) return false;
    while (client.inFlight.length > 0 && client.acknowledged < framesPainted) {
      client.backlogBytes -= client.inFlight.shift().bytes;
      client.acknowledged++;
    }
    if (client.changed && this.canCatchUp(client)) this.catchUp(client);
    return true;
  }

  get limitBytes() {
    return Math.max(this.maxBacklogBytes, 2 * this.store.bytes);
  }

  // Everything acknowledged, and the socket has really sent it on.
  canCatchUp(client) {
    return client.inFlight.length === 0 && client.ws.bufferedAmount <= this.limitBytes / 4;
  }

  // `keys`: the places the frame changed; null when its moves changed any.
  deliver(client, head, messages, bytes, keys, moves = null) {
    if (client.changed) {
      if (keys === null) client.changed = 'all';
      else if (client.changed !== 'all') for (const key of keys) client.changed.add(key);
      if (this.canCatchUp(client)) this.catchUp(client);
      else this.countDrop(client);
      return;
    }
    if (this.isBacklogged(client, bytes)) {
      client.changed = keys === null ? 'all' : new Set(keys);
      this.countDrop(client);
      return;
    }
    this.send(client, head, messages, bytes, moves);
  }

  // A page that needs the kept picture while it is stale stays behind until
  // a whole picture comes; that picture is asked for once.
  awaitWhole(client) {
    client.changed = 'all';
    if (!this.staleAsked && this.onStale) {
      this.staleAsked = true;
      this.onStale();
    }
  }

  // A page with nothing outstanding and nothing queued is always sent the
  // frame, however large.
  isBacklogged(client, bytes) {
    const limit = this.limitBytes;
    const queued = client.ws.bufferedAmount;
    if (queued > 0 && queued + bytes > limit) return true;
    if (client.inFlight.length === 0) return false;
    return client.inFlight.length >= this.maxFramesInFlight || client.backlogBytes + bytes > limit ||
      this.now() - client.inFlight[0].sentAt > this.maxLagMs;
  }

  catchUp(client) {
    if (this.store.stale) {
      this.awaitWhole(client);
      return;
    }
    const changed = client.changed;
    client.changed = null;
    this.sendState(client);
    const picture = this.store.picture(changed === 'all' ? null : changed);
    this.sendPicture(client, picture, wire.FLAG_CATCH_UP);
  }

  sendPicture(client, picture, flags) {
    if (picture.messages.length === 0) return;
    const head = wire.encodeFrame(
      {
        flags: flags | (picture.whole ? wire.FLAG_WHOLE : 0),
        width: this.store.width,
        height: this.store.height,
        tileCount: picture.messages.length,
        timeMs: this.lastTimeMs,
      },
      Buffer.allocUnsafe,
    );
    let bytes = head.length;
    for (const message of picture.messages) bytes += message.length;
    this.send(client, head, picture.messages, bytes);
  }

  send(client, head, messages, bytes, moves = null) {
    const ws = client.ws;
    if (ws.readyState !== OPEN) return;
    if (moves) ws.send(moves);
    ws.send(head);
    for (const message of messages) ws.send(message);
    client.inFlight.push({ bytes, sentAt: this.now() });
    client.framesSent++;
    client.backlogBytes += bytes;
    client.sentBytes += bytes;
    this.stats.sentBytes += bytes;
  }

  countDrop(client) {
    client.droppedFrames++;
    this.stats.droppedFrames++;
  }
}

module.exports = { StreamHub, tileEncoding };
