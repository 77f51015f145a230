'use strict';
// The viewer's WebSocket messages. Shared by the server (require) and the
// page (a plain <script>, which finds it as window.QmWire).
//
// Every message is one binary WebSocket message, little-endian throughout.
// A frame message announces the tiles that follow it; then come that many
// tile messages. Nothing else is sent.
//
// Frame message, 20 bytes:
//   offset 0  u8   type = 2
//   offset 1  u8   flags: bit 0 WHOLE   the tiles that follow cover the whole picture
//                         bit 1 RESENT  the tiles come from the server's kept picture
//                                       (a client that just connected or caught up),
//                                       not from a fresh capture
//   offset 2  u16  frame width in pixels
//   offset 4  u16  frame height in pixels
//   offset 6  u16  reserved, 0
//   offset 8  u32  number of tile messages that follow
//   offset 12 f64  server wall-clock time, in milliseconds since 1970-01-01 UTC
//                  (fractional), when getFrame returned this frame
//
// Tile message, 20-byte header followed by the tile's bytes:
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
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.QmWire = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  const TILE = 1;
  const FRAME = 2;
  const HEADER_BYTES = 20;
  const FLAG_WHOLE = 1;
  const FLAG_RESENT = 2;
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

  // Takes an ArrayBuffer or a Uint8Array; returns a frame or tile record, or
  // null for a message that is not one of ours.
  function decode(message) {
    const bytes = message instanceof Uint8Array ? message : new Uint8Array(message);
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

  return { TILE, FRAME, HEADER_BYTES, FLAG_WHOLE, FLAG_RESENT, ENCODING_JPEG, ENCODING_RAW, encodeTile, encodeFrame, decode };
});
