'use strict';
// The terminal's status line: frames, tiles and kilobytes per second of the
// stream, the number of clients, and the capture's state when it is not
// simply capturing. On a terminal it is redrawn in place every second; into
// a pipe or file a plain line is written every 10 s. Connections turned
// away by a cap (connection_gate.js) are counted there once there are any.
const { describeState } = require('./session');

function describe(rates, clients, behind, { badMessages = 0, turnedAway = 0, session = null, now = Date.now() } = {}) {
  const parts = [
    `${rates.frames.toFixed(1)} frames/s`,
    `${Math.round(rates.tiles)} tiles/s`,
    `${Math.round(rates.bytes / 1024)} KB/s`,
    `${clients} client${clients === 1 ? '' : 's'}${behind ? ` (${behind} behind)` : ''}`,
  ];
  if (badMessages) parts.push(`${badMessages} bad message${badMessages === 1 ? '' : 's'} ignored`);
  if (turnedAway) parts.push(`${turnedAway} connection${turnedAway === 1 ? '' : 's'} turned away by the caps`);
  if (session && session.state !== 'capturing') parts.unshift(describeState(session, now));
  return parts.join(', ');
}

class StatusLine {
  constructor({ stream = process.stdout, now = () => Date.now() } = {}) {
    this.hub = null;
    this.gate = null;
    this.stream = stream;
    this.now = now;
    this.tty = Boolean(stream.isTTY);
    this.timer = null;
    this.shown = false;
    this.session = null; // the latest session state, set by the server
    this.last = null;
  }

  snapshot() {
    const { frames, tiles, bytes } = this.hub.stats;
    return { at: this.now(), frames, tiles, bytes };
  }

  // Rates since the previous call.
  text() {
    const current = this.snapshot();
    const seconds = Math.max(0.001, (current.at - this.last.at) / 1000);
    const rates = {
      frames: (current.frames - this.last.frames) / seconds,
      tiles: (current.tiles - this.last.tiles) / seconds,
      bytes: (current.bytes - this.last.bytes) / seconds,
    };
    this.last = current;
    const turnedAway = this.gate ? this.gate.stats.refused + this.gate.stats.evicted : 0;
    return describe(rates, this.hub.clients.size, this.hub.behindClients,
      { badMessages: this.hub.stats.badMessages, turnedAway, session: this.session, now: current.at });
  }

  // hub: the StreamHub whose counters are shown; gate: the ConnectionGate
  // whose refusals are.
  start(hub, gate = null) {
    this.hub = hub;
    this.gate = gate;
    this.last = this.snapshot();
    this.timer = setInterval(() => this.draw(), this.tty ? 1000 : 10000);
    this.timer.unref();
  }

  draw() {
    const text = this.text();
    if (this.tty) {
      const width = this.stream.columns || 80;
      this.stream.write(`\r\x1b[2K${text.slice(0, width - 1)}`);
      this.shown = true;
    } else {
      this.stream.write(`${text}\n`);
    }
  }

  // A line of its own, above the status line.
  say(line) {
    if (this.shown) this.stream.write('\r\x1b[2K');
    this.shown = false;
    this.stream.write(`${line}\n`);
  }

  // Ends the line so that later output starts on a fresh one.
  stop() {
    clearInterval(this.timer);
    if (this.shown) this.stream.write('\n');
    this.shown = false;
  }
}

module.exports = { StatusLine, describe };
