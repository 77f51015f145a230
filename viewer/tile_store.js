'use strict';
// The latest tile message for every tile place of the picture, so that a
// client that connects (or catches up) late can be sent the whole picture.

class TileStore {
  constructor() {
    this.reset(0, 0);
  }

  reset(width, height) {
    this.width = width;
    this.height = height;
    this.places = new Map(); // y * 65536 + x -> {message}
    this.coveredArea = 0;
    this.bytes = 0;
  }

  // Keeps `message` as the latest picture of the tile at (x, y). Tiles of one
  // frame size never overlap, so the covered area is the sum of the places.
  put(tile, message) {
    const key = tile.y * 65536 + tile.x;
    const old = this.places.get(key);
    if (old) {
      this.bytes -= old.message.length;
    } else {
      this.coveredArea += tile.width * tile.height;
    }
    this.places.set(key, { message });
    this.bytes += message.length;
  }

  get complete() {
    return this.width > 0 && this.coveredArea === this.width * this.height;
  }

  get size() {
    return this.places.size;
  }

  // The kept messages in the order their places were first filled (row by
  // row for a capture whose first frame carried every tile).
  messages() {
    return Array.from(this.places.values(), (place) => place.message);
  }
}

module.exports = { TileStore };
