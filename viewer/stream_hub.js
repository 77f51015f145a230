'use strict';
// Turns getFrame results into WebSocket messages, keeps the latest picture,
// and feeds every connected client.
//
// Slow clients: a frame that would take a client's unsent backlog over
// `highWaterBytes` (or twice the kept picture, if that is larger) is not
// sent; the client is marked "behind" and is sent nothing more, so no client
// can make the server hold more than that limit for it. Once its backlog has
// drained below `lowWaterBytes` it is sent the kept picture - every tile
// place at its latest state - and is live again. It misses frames, never the
// final state of a tile.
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
  constructor({ highWaterBytes = 4 * 1024 * 1024, lowWaterBytes = highWaterBytes / 4, catchUpIntervalMs = 50 } = {}) {
    this.highWaterBytes = highWaterBytes;
    this.lowWaterBytes = lowWaterBytes;
    this.store = new TileStore();
    this.clients = new Set();
    this.lastTimeMs = 0;
    this.stats = { frames: 0, tiles: 0, bytes: 0, skippedTiles: 0, droppedFrames: 0, sentBytes: 0 };
    // A behind client may drain while the screen is still; look at it then too.
    this.timer = setInterval(() => this.catchUpAll(), catchUpIntervalMs);
    this.timer.unref();
  }

  // `frame` is a getFrame result; `timeMs` the wall-clock time it was returned.
  publish(frame, timeMs) {
    const store = this.store;
    if (frame.width !== store.width || frame.height !== store.height) store.reset(frame.width, frame.height);
    const messages = [];
    let area = 0;
    let bytes = wire.HEADER_BYTES;
    for (const tile of frame.tiles) {
      const encoding = tileEncoding(tile);
      if (encoding === null) {
        this.stats.skippedTiles++;
        continue;
      }
      const message = wire.encodeTile(tile, encoding, timeMs, Buffer.allocUnsafe);
      store.put(tile, message);
      messages.push(message);
      area += tile.width * tile.height;
      bytes += message.length;
    }
    if (messages.length === 0) return;
    this.lastTimeMs = timeMs;
    const flags = area === frame.width * frame.height ? wire.FLAG_WHOLE : 0;
    const head = wire.encodeFrame(
      { flags, width: frame.width, height: frame.height, tileCount: messages.length, timeMs },
      Buffer.allocUnsafe,
    );
    this.stats.frames++;
    this.stats.tiles += messages.length;
    this.stats.bytes += bytes;
    for (const client of this.clients) this.deliver(client, head, messages, bytes);
  }

  // Registers an open WebSocket and sends it the kept picture.
  addClient(ws) {
    const client = { ws, behind: false, droppedFrames: 0, sentBytes: 0 };
    this.clients.add(client);
    ws.on('close', () => this.clients.delete(client));
    this.sendKeptPicture(client);
    return client;
  }

  get behindClients() {
    let count = 0;
    for (const client of this.clients) if (client.behind) count++;
    return count;
  }

  catchUpAll() {
    for (const client of this.clients) if (client.behind) this.tryCatchUp(client);
  }

  close() {
    clearInterval(this.timer);
  }

  deliver(client, head, messages, bytes) {
    if (client.behind) {
      // The kept picture already holds this frame's tiles.
      if (!this.tryCatchUp(client)) this.countDrop(client);
      return;
    }
    const buffered = client.ws.bufferedAmount;
    if (buffered > 0 && buffered + bytes > this.backlogLimit()) {
      client.behind = true;
      this.countDrop(client);
      return;
    }
    this.send(client, head, messages);
  }

  // Room for the kept picture and then some: a limit below one picture would
  // make a client that caught up fall behind again at the next frame.
  backlogLimit() {
    return Math.max(this.highWaterBytes, 2 * this.store.bytes);
  }

  countDrop(client) {
    client.droppedFrames++;
    this.stats.droppedFrames++;
  }

  tryCatchUp(client) {
    if (client.ws.bufferedAmount > this.lowWaterBytes) return false;
    client.behind = false;
    this.sendKeptPicture(client);
    return true;
  }

  sendKeptPicture(client) {
    const store = this.store;
    if (store.size === 0) return;
    const flags = wire.FLAG_RESENT | (store.complete ? wire.FLAG_WHOLE : 0);
    const head = wire.encodeFrame(
      { flags, width: store.width, height: store.height, tileCount: store.size, timeMs: this.lastTimeMs },
      Buffer.allocUnsafe,
    );
    this.send(client, head, store.messages());
  }

  send(client, head, messages) {
    const ws = client.ws;
    if (ws.readyState !== OPEN) return;
    let bytes = head.length;
    ws.send(head);
    for (const message of messages) {
      ws.send(message);
      bytes += message.length;
    }
    client.sentBytes += bytes;
    this.stats.sentBytes += bytes;
  }
}

module.exports = { StreamHub, tileEncoding };
