'use strict';
// The latest tile message for every tile place of the picture, so that a
// client that connects (or catches up) late can be sent the whole picture.

function placeKey(tile) {
  return tile.y * 65536 + tile.x;
}

class TileStore {
  constructor() {
    this.reset(0, 0);
  }

  reset(width, height) {
    this.width = width;
    this.height = height;
    this.places = new Map(); // placeKey(tile) -> {message, area}
    this.coveredArea = 0;
    this.bytes = 0;
    // Set by the hub after moves, cleared by a whole picture: the kept tiles
    // no longer all show what the screen does.
    this.stale = false;
  }

  // Keeps `message` as the latest picture of the tile at (x, y) and returns
  // the place's key. Tiles of one frame size never overlap, so the covered
  // area is the sum of the places.
  put(tile, message) {
    const key = placeKey(tile);
    const old = this.places.get(key);
    const area = tile.width * tile.height;
    if (old) {
      this.bytes -= old.message.length;
    } else {
      this.coveredArea += area;
    }
    this.places.set(key, { message, area });
    this.bytes += message.length;
    return key;
  }

  get complete() {
    return this.width > 0 && this.coveredArea === this.width * this.height;
  }

  get size() {
    return this.places.size;
  }

  // The kept messages of the given places (default: all, in the order the
  // places were first filled), and whether they cover the whole picture.
  picture(keys = null) {
    if (keys === null) {
      return { messages: Array.from(this.places.values(), (place) => place.message), whole: this.complete };
    }
    const messages = [];
    let area = 0;
    for (const key of keys) {
      const place = this.places.get(key);
      if (!place) continue;
      messages.push(place.message);
      area += place.area;
    }
    return { messages, whole: this.width > 0 && area === this.width * this.height };
  }
}

module.exports = { TileStore, placeKey };
