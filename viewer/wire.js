'use strict';
// The viewer's WebSocket messages. Shared by the server (require) and the
// page (a plain <script>, which finds it as window.QmWire).
//
// A WebSocket to /stream carries one display: the one named by its query,
// /stream?display=ADAPTER:OUTPUT (a server with a capture per display;
// a display that is not listed is refused with 404, one that cannot be
// captured now with 503), or else the server's default display. A page
// that shows several displays holds one WebSocket for each.
//
// Every message is one binary WebSocket message, little-endian throughout.
// The server sends a frame message, then as many tile messages as it
// announces; the page answers every frame, once all its tiles are painted,
// with an acknowledgement. Between frames the server may send a session
// message (the capture's state and the displays to choose from) and pointer
// messages; the page may ask a server without a capture per display to
// capture another one with a select message.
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
//
// Session message (server to page), 4-byte header followed by UTF-8 JSON:
//   offset 0  u8   type = 4, then three reserved bytes
//   offset 4       JSON: {state: 'capturing' | 'recovering' | 'stopped',
//                  output?, since?, lastError?, recoveries?, displays: [...]}
//                  (the module's getCaptureState, or the Capture's getState,
//                  and listDisplays); from a server with a capture per
//                  display also display: 'ADAPTER:OUTPUT' (the one this
//                  WebSocket carries), each: true, and view: 'all' or the
//                  key of one display (what a page shows until its user
//                  picks)
//
// Pointer message (server to page), 20-byte header, then the shape if flagged:
//   offset 0  u8   type = 5
//   offset 1  u8   flags: bit 0 VISIBLE, bit 1 SHAPE (a new shape follows)
//   offset 2  u16  reserved, 0
//   offset 4  i32  x of the pointer's hotspot in desktop pixels (the display list's
//                  coordinates; the same on every display's WebSocket)
//   offset 8  i32  y
//   offset 12 u16  shape width   (0 without a shape)
//   offset 14 u16  shape height
//   offset 16 u16  hotspot x within the shape
//   offset 18 u16  hotspot y
//   offset 20      R, G, B, A rows (straight alpha), width * height * 4 bytes
//
// Moves message (server to page), 8-byte header and 12 bytes a move: copies
// within the picture to make, in order, before the tiles of the frame
// message that follows it (each copies its rectangle as it stood before):
//   offset 0  u8   type = 7, then three reserved bytes
//   offset 4  u32  number of moves
//   then, a move: u16 fromX, fromY, x, y, width, height
//
// Select message (page to server), 12 bytes: capture another display
//   offset 0  u8   type = 6, then three reserved bytes
//   offset 4  i32  x of a desktop point inside it (its `point` in the list)
//   offset 8  i32  y
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.QmWire = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  const TILE = 1;
  const FRAME = 2;
  const ACK = 3;
  const SESSION = 4;
  const POINTER = 5;
  const SELECT = 6;
  const MOVES = 7;
  const MOVES_HEADER_BYTES = 8;
  const MOVE_BYTES = 12;
  const MOVE_FIELDS = ['fromX', 'fromY', 'x', 'y', 'width', 'height'];
  const SELECT_BYTES = 12;
  const POINTER_VISIBLE = 1;
  const POINTER_SHAPE = 2;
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

  function encodeSession(session, alloc) {
    const json = new TextEncoder().encode(JSON.stringify(session));
    const out = alloc ? alloc(4 + json.length) : new Uint8Array(4 + json.length);
    out.set([SESSION, 0, 0, 0], 0);
    out.set(json, 4);
    return out;
  }

  // pointer: {x, y, visible, shape?: {width, height, hotspotX, hotspotY, data}}
  function encodePointer(pointer, alloc) {
    const shape = pointer.shape || null;
    const size = HEADER_BYTES + (shape ? shape.data.length : 0);
    const out = alloc ? alloc(size) : new Uint8Array(size);
    const view = new DataView(out.buffer, out.byteOffset, HEADER_BYTES);
    view.setUint8(0, POINTER);
    view.setUint8(1, (pointer.visible ? POINTER_VISIBLE : 0) | (shape ? POINTER_SHAPE : 0));
    view.setUint16(2, 0, true);
    view.setInt32(4, pointer.x, true);
    view.setInt32(8, pointer.y, true);
    view.setUint16(12, shape ? shape.width : 0, true);
    view.setUint16(14, shape ? shape.height : 0, true);
    view.setUint16(16, shape ? shape.hotspotX : 0, true);
    view.setUint16(18, shape ? shape.hotspotY : 0, true);
    if (shape) out.set(shape.data, HEADER_BYTES);
    return out;
  }

  function encodeSelect(point) {
    const out = new Uint8Array(SELECT_BYTES);
    const view = new DataView(out.buffer);
    view.setUint8(0, SELECT);
    view.setInt32(4, point.x, true);
    view.setInt32(8, point.y, true);
    return out;
  }

  // moves: a frame's moves, [{fromX, fromY, x, y, width, height}, ...]
  function encodeMoves(moves, alloc) {
    const size = MOVES_HEADER_BYTES + MOVE_BYTES * moves.length;
    const out = alloc ? alloc(size) : new Uint8Array(size);
    const view = new DataView(out.buffer, out.byteOffset, size);
    view.setUint32(0, MOVES, true);
    view.setUint32(4, moves.length, true);
    moves.forEach((move, i) => {
      MOVE_FIELDS.forEach((field, k) => view.setUint16(MOVES_HEADER_BYTES + MOVE_BYTES * i + 2 * k, move[field], true));
    });
    return out;
  }

  function decodeMoves(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    const count = view.getUint32(4, true);
    if (bytes.length !== MOVES_HEADER_BYTES + MOVE_BYTES * count) return null;
    const moves = [];
    for (let i = 0; i < count; i++) {
      const move = {};
      MOVE_FIELDS.forEach((field, k) => { move[field] = view.getUint16(MOVES_HEADER_BYTES + MOVE_BYTES * i + 2 * k, true); });
      moves.push(move);
    }
    return { type: 'moves', moves };
  }

  function decodeSession(bytes) {
    try {
      const session = JSON.parse(new TextDecoder().decode(bytes.subarray(4)));
      return session && typeof session === 'object' ? { type: 'session', session } : null;
    } catch {
      return null;
    }
  }

  function decodePointer(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES);
    const flags = view.getUint8(1);
    const pointer = { type: 'pointer', x: view.getInt32(4, true), y: view.getInt32(8, true), visible: Boolean(flags & POINTER_VISIBLE) };
    if (flags & POINTER_SHAPE) {
      const width = view.getUint16(12, true);
      const height = view.getUint16(14, true);
      if (bytes.length !== HEADER_BYTES + width * height * 4) return null;
      pointer.shape = { width, height, hotspotX: view.getUint16(16, true), hotspotY: view.getUint16(18, true), data: bytes.subarray(HEADER_BYTES) };
    }
    return pointer;
  }

  // Takes an ArrayBuffer or a Uint8Array; returns a frame, tile, ack,
  // session, pointer or select record, or null for a message that is not
  // one of ours.
  function decode(message) {
    const bytes = message instanceof Uint8Array ? message : new Uint8Array(message);
    if (bytes.length === ACK_BYTES && bytes[0] === ACK) {
      return { type: 'ack', framesPainted: new DataView(bytes.buffer, bytes.byteOffset, ACK_BYTES).getUint32(4, true) };
    }
    if (bytes.length === SELECT_BYTES && bytes[0] === SELECT) {
      const view = new DataView(bytes.buffer, bytes.byteOffset, SELECT_BYTES);
      return { type: 'select', x: view.getInt32(4, true), y: view.getInt32(8, true) };
    }
    if (bytes.length >= 4 && bytes[0] === SESSION) return decodeSession(bytes);
    if (bytes.length >= MOVES_HEADER_BYTES && bytes[0] === MOVES) return decodeMoves(bytes);
    if (bytes.length < HEADER_BYTES) return null;
    if (bytes[0] === POINTER) return decodePointer(bytes);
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
    TILE, FRAME, ACK, SESSION, POINTER, SELECT, MOVES, HEADER_BYTES, ACK_BYTES, SELECT_BYTES,
    FLAG_WHOLE, FLAG_RESENT, FLAG_CATCH_UP, ENCODING_JPEG, ENCODING_RAW,
    encodeTile, encodeFrame, encodeAck, encodeSession, encodePointer, encodeSelect, encodeMoves, decode,
  };
});
