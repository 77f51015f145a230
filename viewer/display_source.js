'use strict';
// The viewer over capture objects: one Capture per display some page
// watches (display_streams.js). A page asks for a display with
// /stream?display=ADAPTER:OUTPUT, or for the default one with /stream; only
// listed displays are opened. Every stream's session message carries, with
// the Capture's state and the display list, `display` (the key of the
// display it shows), `each: true` (a page may watch several at once) and
// `view` ('all', or the key of the display the command line named), what a
// page shows until its user picks.
const { DisplayStreams } = require('./display_streams');
const { displayKey } = require('./display_picker');
const { readDisplays } = require('./session');

const DISPLAYS_POLL_MS = 5000;
// A request for a display that is not listed reads the list again, at most
// this often.
const RELIST_MS = 1000;

function contains(display, { x, y }) {
  return x >= display.x && x < display.x + display.width && y >= display.y && y < display.y + display.height;
}

// The display the command line's target names ({} the primary one,
// {output} the output of that index, {x, y} the one holding that point),
// or the primary one when it names none.
function targetDisplay(displays, target) {
  let named = null;
  if (target.output !== undefined) named = displays.find((d) => d.index === target.output);
  else if (target.x !== undefined) named = displays.find((d) => contains(d, target));
  return named || displays.find((d) => d.primary) || displays[0] || null;
}

function createDisplaySource({
  capture, captureOptions, target, hubOptions, streams: streamOptions, onError, onSession, onNotice, now = () => Date.now(),
}) {
  const named = target.output !== undefined || target.x !== undefined;
  let displays = [];
  let displaysAt = -Infinity;
  let defaultKey = null;
  let view = 'all';
  function relist() {
    const raw = capture.listDisplays();
    displays = readDisplays({ listDisplays: () => raw });
    displaysAt = now();
    const chosen = targetDisplay(raw, target);
    defaultKey = displayKey(chosen);
    view = named && chosen ? defaultKey : 'all';
  }
  relist();
  // A list that cannot be read now leaves the one before.
  function relistOrKeep() {
    try {
      relist();
    } catch (err) {
      displaysAt = now();
      onError(err);
    }
  }

  const lastSession = new Map(); // displayKey -> the text of the session message last sent
  function pollStream(stream) {
    stream.hub.tick();
    const state = typeof stream.capture.getState === 'function' ? stream.capture.getState() : null;
    const session = { ...state, displays, display: stream.key, each: true, view };
    const text = JSON.stringify(session);
    if (lastSession.get(stream.key) === text) return;
    lastSession.set(stream.key, text);
    stream.hub.publishSession(session);
    onSession(session, stream.key);
  }

  const streams = new DisplayStreams({
    ...streamOptions,
    openCapture: (display, options) => capture.openCapture(display, options),
    captureOptions,
    hub: hubOptions,
    onError: (err, display) => onError(new Error(`${display.name || `display ${displayKey(display)}`}: ${err.message}`)),
    onChange: (stream, what) => {
      const name = stream.display.name || `display ${stream.key}`;
      if (what === 'opened') {
        onNotice(`capturing ${name} for the pages that watch it`);
        pollStream(stream);
      } else {
        lastSession.delete(stream.key);
        onNotice(`closed the capture of ${name}: no page watches it`);
      }
    },
  });

  function find(key) {
    return displays.find((d) => displayKey(d) === key) || null;
  }

  return {
    streams,
    // The stream a request asks for: {hub, left} or {status}.
    attach(query) {
      const asked = query.get('display');
      const key = asked === null ? defaultKey : asked;
      let display = find(key);
      if (!display && now() - displaysAt >= RELIST_MS) {
        relistOrKeep();
        display = find(asked === null ? defaultKey : asked);
      }
      if (!display) return { status: 404 };
      const stream = streams.watch(display);
      if (!stream) return { status: 503 };
      return { hub: stream.hub, left: () => streams.left(stream) };
    },
    poll() {
      if (now() - displaysAt >= DISPLAYS_POLL_MS) relistOrKeep();
      for (const stream of streams.streams.values()) pollStream(stream);
    },
    start() {},
    stop() {
      streams.closeAll();
    },
    hubs: () => streams.hubs(),
    retired: () => streams.retiredStats,
  };
}

module.exports = { createDisplaySource, targetDisplay };
