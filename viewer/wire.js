'use strict';
// The viewer's WebSocket messages. Shared by the server (require) and the
// page (a plain <script>, which finds it as window.QmWire).
//
// Every message is one binary WebSocket message, little-endian throughout.
// The server sends a frame message, then as many tile messages as it
// announces; the page answers every frame, once all its tiles are painted,
// with an acknowledgement. Nothing else is sent.
//
// Frame message (server to page), 20 bytes:
//   offset 0  u8   type = 2
//   offset 1  u8   flags: bit 0 WHOLE     the tiles that follow cover the whole picture
//                         bit 1 RESENT    the kept picture, sent to a page that just
//                                         connected: its time says nothing about latency
//                         bit 2 CATCH_UP  the latest state of every place that changed
//                                         while the page was behind (see stream_hub.js)
//   offset 2  u16  frame width in pixels
//   offset 4  u16  frame height in pixels
//   offset 6  u16  reserved, 0
//   offset 8  u32  number of tile messages that follow
//   offset 12 f64  server wall-clock time, in milliseconds since 1970-01-01 UTC
//                  (fractional), when getFrame returned this frame (for a
//                  kept picture: the newest frame it holds)
//
// Tile message (server to page), 20-byte header followed by the tile's bytes:
//   offset 0  u8   type = 1
//   offset 1  u8   encoding: 0 JPEG, 1 raw pixels (B, G, R, A rows, width * 4 bytes each)
//   offset 2  u16  x of the tile's left edge in frame pixels
//   offset 4  u16  y of the tile's top edge
//   offset 6  u16  tile width
//   offset 8  u16  tile height
//   offset 10 u16  reserved, 0
//   offset 12 f64  server wall-clock time in milliseconds when getFrame returned
//                  the frame this tile was captured in
//   offset 20      the tile's bytes, to the end of the message
//
// Acknowledgement (page to server), 8 bytes:
//   offset 0  u8   type = 3
//   offset 1  u8   reserved, 0 (three bytes)
//   offset 4  u32  number of frame messages received on this connection whose
//                  tiles have all been painted
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.QmWire = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  const TILE = 1;
  const FRAME = 2;
  const ACK = 3;
  const HEADER_BYTES = 20;
  const ACK_BYTES = 8;
  const FLAG_WHOLE = 1;
  const FLAG_RESENT = 2;
  const FLAG_CATCH_UP = 4;
  const ENCODING_JPEG = 0;
  const ENCODING_RAW = 1;

  // Returns a Uint8Array (a Buffer when `alloc` is Buffer.allocUnsafe) holding
  // the header followed by `data`.
  function encodeTile(tile, encoding, timeMs, alloc) {
    const out = alloc ? alloc(HEADER_BYTES + tile.data.length) : new Uint8Array(HEADER_BYTES + tile.data.length);
    const view = new DataView(out.buffer, out.byteOffset, HEADER_BYTES);
    view.setUint8(0, TILE);
    view.setUint8(1, encoding);
    view.setUint16(2, tile.x, true);
    view.setUint16(4, tile.y, true);
    view.setUint16(6, tile.width, true);
    view.setUint16(8, tile.height, true);
    view.setUint16(10, 0, true);
    view.setFloat64(12, timeMs, true);
    out.set(tile.data, HEADER_BYTES);
    return out;
  }

  function encodeFrame(frame, alloc) {
    const out = alloc ? alloc(HEADER_BYTES) : new Uint8Array(HEADER_BYTES);
    const view = new DataView(out.buffer, out.byteOffset, HEADER_BYTES);
    view.setUint8(0, FRAME);
    view.setUint8(1, frame.flags);
    view.setUint16(2, frame.width, true);
    view.setUint16(4, frame.height, true);
    view.setUint16(6, 0, true);
    view.setUint32(8, frame.tileCount, true);
    view.setFloat64(12, frame.timeMs, true);
    return out;
  }

  function encodeAck(framesPainted) {
    const out = new Uint8Array(ACK_BYTES);
    const view = new DataView(out.buffer);
    view.setUint8(0, ACK);
    view.setUint32(4, framesPainted >>> 0, true);
    return out;
  }

  // Takes an ArrayBuffer or a Uint8Array; returns a frame, tile or ack
  // record, or null for a message that is not one of ours.
  function decode(message) {
    const bytes = message instanceof Uint8Array ? message : new Uint8Array(message);
    if (bytes.length === ACK_BYTES && bytes[0] === ACK) {
      return { type: 'ack', framesPainted: new DataView(bytes.buffer, bytes.byteOffset, ACK_BYTES).getUint32(4, true) };
    }
    if (bytes.length < HEADER_BYTES) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES);
    const type = view.getUint8(0);
    const timeMs = view.getFloat64(12, true);
    if (type === FRAME) {
      return {
        type: 'frame',
        flags: view.getUint8(1),
        width: view.getUint16(2, true),
        height: view.getUint16(4, true),
        tileCount: view.getUint32(8, true),
        timeMs,
      };
    }
    if (type === TILE) {
      return {
        type: 'tile',
        encoding: view.getUint8(1),
        x: view.getUint16(2, true),
        y: view.getUint16(4, true),
        width: view.getUint16(6, true),
        height: view.getUint16(8, true),
        timeMs,
        data: bytes.subarray(HEADER_BYTES),
      };
    }
    return null;
  }

  return {
    TILE, FRAME, ACK, HEADER_BYTES, ACK_BYTES, FLAG_WHOLE, FLAG_RESENT, FLAG_CATCH_UP, ENCODING_JPEG, ENCODING_RAW,
    encodeTile, encodeFrame, encodeAck, decode,
  };
});
