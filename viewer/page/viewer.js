'use strict';
// The live viewer page: one screen per display it shows, each a canvas fed
// by a WebSocket of its own (frame and tile messages, see wire.js), with
// the pointer drawn on a canvas of its own above it. With a server that
// opens a capture per display (its session messages say `each`), the page
// shows every display side by side as the display list arranges them, or
// the one picked; else the one display the server captures, and a pick asks
// the server to capture another. Shows the stream's rates and the latency
// from capture to paint, and the capture's state when it is not capturing.
(function () {
  const wire = window.QmWire;
  const view = document.getElementById('view');
  const desk = document.getElementById('desk');
  const note = document.getElementById('note');
  const picker = document.getElementById('display');
  const statusLine = document.getElementById('status');
  const LATENCY_KEEP = 20000;
  // A connection that lived this long was a working one: the next
  // reconnection starts again from the shortest delay.
  const STABLE_CONNECTION_MS = 5000;
  const FIRST_RETRY_MS = 500;
  const LAST_RETRY_MS = 5000;
  const ALL = 'all';

  // Counters since the page opened (or the last reset), read by the
  // status line, the tests and the benchmark; the counters of each screen
  // are in `screens`, by display key.
  const stats = {
    connected: false,
    width: 0, // the first screen's picture
    height: 0,
    framesPainted: 0, // frames of the live stream (not the kept picture sent on connecting), all tiles painted
    wholePictures: 0, // times a canvas was painted whole (a full frame or the kept picture)
    tilesPainted: 0,
    movesApplied: 0, // copies within a canvas, from frames' moves
    bytesReceived: 0,
    badTiles: 0,
    badMessages: 0, // messages that are not ours (text, unknown types): counted, never measured
    connects: 0, // WebSocket connections attempted
    session: null, // the latest session message: state, output, displays
    pointer: null, // {x, y, visible, width, height}: the pointer in desktop pixels
    view: null, // 'all' or the key of the one display shown (with a server that captures each)
    screens: {}, // display key ('default' before the server named it) -> {x, y, width, height, framesPainted, wholePictures, tilesPainted, pointer}
    latencies: [], // ms from getFrame returning to the frame's last tile painted
    reset() {
      this.framesPainted = 0;
      this.tilesPainted = 0;
      this.bytesReceived = 0;
      this.latencies = [];
    },
  };
  window.qmViewer = stats;

  function now() {
    return performance.timeOrigin + performance.now();
  }

  function displayKey(display) {
    return `${display.adapter}:${display.output}`;
  }

  let windowLatencies = []; // latencies since the status line was last drawn
  let text = ''; // the status line's figures
  let each = false; // the server opens a capture per display
  let displays = []; // the latest display list
  const screens = new Map(); // key (null: the server's default display, until it names it) -> screen

  // Tiles are decoded in parallel but painted strictly in arrival order
  // (per screen), so that an older picture of a place can never cover a
  // newer one.

  // WebCodecs' ImageDecoder (secure contexts, such as http://127.0.0.1)
  // decodes a tile in about half the time createImageBitmap takes.
  let imageDecoder = typeof ImageDecoder === 'function';
  function decodeJpeg(bytes) {
    if (imageDecoder) {
      const decoder = new ImageDecoder({ data: bytes, type: 'image/jpeg' });
      return decoder.decode().then(
        (result) => {
          decoder.close();
          return result.image;
        },
        (err) => {
          decoder.close();
          if (err && err.name === 'NotSupportedError') imageDecoder = false;
          return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        },
      );
    }
    return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  }

  // Resolves with an ImageBitmap or a VideoFrame; both are drawn and closed alike.
  function decodeTile(tile) {
    if (tile.encoding === wire.ENCODING_JPEG) return decodeJpeg(tile.data);
    if (tile.encoding === wire.ENCODING_RAW && tile.data.length === tile.width * tile.height * 4) {
      const rgba = new Uint8ClampedArray(tile.data.length);
      for (let i = 0; i < rgba.length; i += 4) {
        rgba[i] = tile.data[i + 2];
        rgba[i + 1] = tile.data[i + 1];
        rgba[i + 2] = tile.data[i];
        rgba[i + 3] = 255;
      }
      return createImageBitmap(new ImageData(rgba, tile.width, tile.height));
    }
    return Promise.reject(new Error('unknown tile encoding'));
  }

  // A screen: a display's canvases, its connection and what is arriving on it.
  function createScreen(key, display) {
    const element = document.createElement('div');
    element.className = 'display';
    const canvas = document.createElement('canvas');
    canvas.className = 'screen';
    canvas.width = canvas.height = 0;
    const pointerCanvas = document.createElement('canvas');
    pointerCanvas.className = 'pointer';
    pointerCanvas.width = pointerCanvas.height = 0;
    element.append(canvas, pointerCanvas);
    desk.append(element);
    const screen = {
      key,
      display, // its entry in the display list: where it lies on the desktop
      element,
      canvas,
      context: canvas.getContext('2d', { alpha: false }),
      pointerCanvas,
      pointerContext: pointerCanvas.getContext('2d'),
      pointerDrawn: null, // [x, y, width, height] last drawn
      paintQueue: Promise.resolve(),
      frame: null, // the frame whose tiles are arriving: {info, remaining, connection}
      connection: null, // {ws, painted}: painted counts the frames painted on this connection
      session: null,
      removed: false,
      retryMs: FIRST_RETRY_MS,
      retryTimer: null,
      stats: { x: 0, y: 0, width: 0, height: 0, framesPainted: 0, wholePictures: 0, tilesPainted: 0, pointer: null },
    };
    screens.set(key, screen);
    element.dataset.display = key === null ? 'default' : key;
    stats.screens[element.dataset.display] = screen.stats;
    connect(screen);
    return screen;
  }

  // The server named the display of the screen opened for its default one.
  function nameScreen(screen, key) {
    screens.delete(screen.key);
    delete stats.screens[screen.element.dataset.display];
    screen.key = key;
    screens.set(key, screen);
    screen.element.dataset.display = key;
    stats.screens[key] = screen.stats;
  }

  function removeScreen(screen) {
    screen.removed = true;
    clearTimeout(screen.retryTimer);
    if (screen.connection) screen.connection.ws.close();
    screen.element.remove();
    screens.delete(screen.key);
    delete stats.screens[screen.element.dataset.display];
  }

  // Every frame is acknowledged once painted: the server sends a page no more
  // than it can paint (see stream_hub.js).
  function framePainted(screen, { info, connection: from }) {
    from.painted++;
    if (from.ws.readyState === WebSocket.OPEN) from.ws.send(wire.encodeAck(from.painted));
    if (info.flags & wire.FLAG_WHOLE) {
      stats.wholePictures++;
      screen.stats.wholePictures++;
    }
    if (!text) {
      text = 'measuring…';
      showStatus();
    }
    if (info.flags & wire.FLAG_RESENT) return;
    stats.framesPainted++;
    screen.stats.framesPainted++;
    const latency = now() - info.timeMs;
    stats.latencies.push(latency);
    windowLatencies.push(latency);
    if (stats.latencies.length > LATENCY_KEEP) stats.latencies.splice(0, stats.latencies.length - LATENCY_KEEP);
  }

  function onFrame(screen, info) {
    const canvas = screen.canvas;
    if (info.width !== canvas.width || info.height !== canvas.height) {
      canvas.width = screen.pointerCanvas.width = screen.stats.width = info.width;
      canvas.height = screen.pointerCanvas.height = screen.stats.height = info.height;
      screen.pointerDrawn = null;
      layOut();
      drawPointer(screen);
    }
    const current = { info, remaining: info.tileCount, connection: screen.connection };
    screen.frame = current;
    if (current.remaining === 0) screen.paintQueue = screen.paintQueue.then(() => framePainted(screen, current));
  }

  function onTile(screen, tile) {
    const current = screen.frame;
    const decoded = decodeTile(tile);
    screen.paintQueue = screen.paintQueue
      .then(() => decoded)
      .then((bitmap) => {
        if (!screen.removed) screen.context.drawImage(bitmap, tile.x, tile.y);
        bitmap.close();
        stats.tilesPainted++;
        screen.stats.tilesPainted++;
      })
      .catch(() => {
        stats.badTiles++;
      })
      .then(() => {
        if (current && --current.remaining === 0) framePainted(screen, current);
      });
  }

  // A frame's moves copy parts of the picture within the screen's canvas,
  // in paint order: after the tiles before them, before the tiles after.
  function onMoves(screen, moves) {
    screen.paintQueue = screen.paintQueue.then(() => {
      if (screen.removed) return;
      const canvas = screen.canvas;
      for (const m of moves) screen.context.drawImage(canvas, m.fromX, m.fromY, m.width, m.height, m.x, m.y, m.width, m.height);
      stats.movesApplied += moves.length;
    });
  }

  // Where a screen lies on the desktop: its display's place in the list
  // (for the server's one session, the output it captures), its picture's
  // size once a frame came.
  function placeOf(screen) {
    const display = screen.display || (screen.session && screen.session.output) || null;
    const x = display ? display.x : 0;
    const y = display ? display.y : 0;
    const width = screen.canvas.width || (display ? display.width : 0);
    const height = screen.canvas.height || (display ? display.height : 0);
    return { x, y, width, height };
  }

  // The screens side by side as their displays are arranged, the whole
  // scaled to fit the window.
  function layOut() {
    const places = [...screens.values()].map((screen) => [screen, placeOf(screen)]);
    const first = [...screens.values()][0];
    stats.width = first ? first.canvas.width : 0;
    stats.height = first ? first.canvas.height : 0;
    if (places.length === 0) return;
    const left = Math.min(...places.map(([, p]) => p.x));
    const top = Math.min(...places.map(([, p]) => p.y));
    const width = Math.max(...places.map(([, p]) => p.x + p.width)) - left;
    const height = Math.max(...places.map(([, p]) => p.y + p.height)) - top;
    const scale = width > 0 && height > 0 ? Math.min(view.clientWidth / width, view.clientHeight / height) : 0;
    const offsetX = (view.clientWidth - width * scale) / 2;
    const offsetY = (view.clientHeight - height * scale) / 2;
    for (const [screen, place] of places) {
      Object.assign(screen.stats, { x: place.x, y: place.y });
      const style = screen.element.style;
      style.left = `${offsetX + (place.x - left) * scale}px`;
      style.top = `${offsetY + (place.y - top) * scale}px`;
      style.width = `${place.width * scale}px`;
      style.height = `${place.height * scale}px`;
    }
  }
  new ResizeObserver(layOut).observe(view);

  // The pointer: its latest position in desktop pixels and its shape, drawn
  // on the overlay of every screen it lies on (at the edge between two
  // displays, on both), so that a move never touches the tiles.
  const pointer = { x: 0, y: 0, visible: false, shape: null, hotspotX: 0, hotspotY: 0 };

  function drawPointer(screen) {
    const context = screen.pointerContext;
    if (screen.pointerDrawn) context.clearRect(...screen.pointerDrawn);
    screen.pointerDrawn = null;
    screen.stats.pointer = null;
    const shape = pointer.shape;
    if (!pointer.visible || !shape) return;
    const place = placeOf(screen);
    const x = pointer.x - place.x - pointer.hotspotX;
    const y = pointer.y - place.y - pointer.hotspotY;
    if (x >= screen.canvas.width || y >= screen.canvas.height || x + shape.width <= 0 || y + shape.height <= 0) return;
    context.drawImage(shape, x, y);
    screen.pointerDrawn = [x, y, shape.width, shape.height];
    screen.stats.pointer = { x: x + pointer.hotspotX, y: y + pointer.hotspotY };
  }

  function drawPointers() {
    const shape = pointer.shape;
    stats.pointer = { x: pointer.x, y: pointer.y, visible: pointer.visible, width: shape ? shape.width : 0, height: shape ? shape.height : 0 };
    for (const screen of screens.values()) drawPointer(screen);
  }

  function onPointer(message) {
    pointer.x = message.x;
    pointer.y = message.y;
    pointer.visible = message.visible;
    if (message.shape) {
      const { width, height, hotspotX, hotspotY, data } = message.shape;
      // The shape is straight-alpha RGBA, which is what ImageData holds.
      const shape = document.createElement('canvas');
      shape.width = width;
      shape.height = height;
      if (width && height) shape.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(data), width, height), 0, 0);
      pointer.shape = width && height ? shape : null;
      pointer.hotspotX = hotspotX;
      pointer.hotspotY = hotspotY;
    }
    drawPointers();
  }

  function sameDisplay(a, b) {
    return a && b && a.adapter === b.adapter && a.output === b.output;
  }

  function displayName(display) {
    return display.name || `output ${display.output}`;
  }

  function showSession(screen, session) {
    stats.session = session;
    screen.session = session;
    if (session.each) {
      each = true;
      if (typeof session.display === 'string' && screen.key !== session.display) {
        // A second connection for a display already shown.
        if (screens.has(session.display)) return removeScreen(screen);
        nameScreen(screen, session.display);
      }
    }
    screen.element.classList.toggle('stale', session.state !== 'capturing');
    showNote();
    displays = Array.isArray(session.displays) ? session.displays : [];
    if (each) {
      if (stats.view === null) stats.view = typeof session.view === 'string' ? session.view : ALL;
      showScreens();
    }
    showDisplays(session.output);
    layOut();
    drawPointers();
  }

  // The note over the picture, for the first screen whose capture is not
  // capturing (named when several are shown).
  function showNote() {
    const stale = [...screens.values()].find((screen) => screen.session && screen.session.state !== 'capturing');
    note.hidden = !stale;
    if (!stale) return;
    const session = stale.session;
    const name = screens.size > 1 && stale.display ? `${displayName(stale.display)}: ` : '';
    if (session.state === 'recovering') {
      const since = new Date(session.since).toLocaleTimeString();
      note.textContent = `${name}Capture lost: ${session.lastError || 'no reason given'}. Recovering since ${since}; showing the last picture.`;
    } else {
      note.textContent = `${name}Capture stopped; showing the last picture.`;
    }
  }

  // With a server that captures each display: a screen for every display
  // the view wants, and none for the others.
  function showScreens() {
    const listed = new Map(displays.map((display) => [displayKey(display), display]));
    let wanted = stats.view === ALL ? [...listed.keys()] : [stats.view];
    wanted = wanted.filter((key) => listed.has(key));
    if (wanted.length === 0 && listed.size > 0) wanted = [...listed.keys()];
    for (const screen of [...screens.values()]) {
      if (screen.key !== null && !wanted.includes(screen.key)) removeScreen(screen);
    }
    for (const key of wanted) {
      const screen = screens.get(key);
      if (screen) screen.display = listed.get(key);
      else createScreen(key, listed.get(key));
    }
    // The screen opened for the default display before the list came.
    const unnamed = screens.get(null);
    if (unnamed && screens.size > 1) removeScreen(unnamed);
  }

  let pickerKey = '';
  function showDisplays(current) {
    picker.hidden = displays.length < 2;
    const key = JSON.stringify([each, displays]);
    if (key !== pickerKey) {
      pickerKey = key;
      const options = displays.map((d, i) => {
        const option = document.createElement('option');
        option.value = each ? displayKey(d) : String(i);
        option.textContent = `${displayName(d)}: ${d.width}×${d.height} at ${d.x},${d.y}${d.primary ? ' (primary)' : ''}`;
        return option;
      });
      if (each) {
        const all = document.createElement('option');
        all.value = ALL;
        all.textContent = 'all displays, as arranged';
        options.unshift(all);
      }
      picker.replaceChildren(...options);
      picker.displays = displays;
    }
    if (each) {
      picker.value = stats.view;
      return;
    }
    const at = displays.findIndex((d) => sameDisplay(d, current));
    if (at >= 0) picker.value = String(at);
  }

  picker.addEventListener('change', () => {
    if (each) {
      stats.view = picker.value;
      showScreens();
      layOut();
      drawPointers();
      return;
    }
    const chosen = picker.displays && picker.displays[Number(picker.value)];
    const connection = screens.size === 1 ? [...screens.values()][0].connection : null;
    if (chosen && chosen.point && connection && connection.ws.readyState === WebSocket.OPEN) {
      connection.ws.send(wire.encodeSelect(chosen.point));
    }
  });

  function onMessage(screen, event) {
    const message = event.data instanceof ArrayBuffer ? wire.decode(event.data) : null;
    if (!message) {
      stats.badMessages++;
      return;
    }
    stats.bytesReceived += event.data.byteLength;
    if (message.type === 'frame') onFrame(screen, message);
    else if (message.type === 'tile') onTile(screen, message);
    else if (message.type === 'moves') onMoves(screen, message.moves);
    else if (message.type === 'pointer') onPointer(message);
    else if (message.type === 'session') showSession(screen, message.session);
    else stats.badMessages++;
  }

  function updateConnected() {
    stats.connected = [...screens.values()].some((screen) => screen.connection && screen.connection.open);
    showStatus();
  }

  // Doubles after every connection that did not last, so that a server that
  // accepts and drops is not hammered; only a connection that lived a while
  // resets it.
  function connect(screen) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const query = screen.key === null ? '' : `?display=${encodeURIComponent(screen.key)}`;
    // The token travels in the page's cookie (see access.js).
    const ws = new WebSocket(`${scheme}//${location.host}/stream${query}`);
    ws.binaryType = 'arraybuffer';
    stats.connects++;
    const connection = { ws, painted: 0, open: false };
    screen.connection = connection;
    let openedAt = null;
    ws.onopen = () => {
      openedAt = now();
      connection.open = true;
      updateConnected();
    };
    ws.onmessage = (event) => onMessage(screen, event);
    ws.onclose = () => {
      connection.open = false;
      screen.frame = null;
      updateConnected();
      if (screen.removed) return;
      if (openedAt !== null && now() - openedAt >= STABLE_CONNECTION_MS) screen.retryMs = FIRST_RETRY_MS;
      screen.retryTimer = setTimeout(() => connect(screen), screen.retryMs);
      screen.retryMs = Math.min(screen.retryMs * 2, LAST_RETRY_MS);
    };
  }

  function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  }

  // Rates over the last second.
  let last = { at: now(), frames: 0, tiles: 0, bytes: 0 };
  function sample() {
    const at = now();
    const seconds = (at - last.at) / 1000;
    // After stats.reset() the counters start again from 0.
    const delta = (value, before) => (value >= before ? value - before : value);
    const recent = windowLatencies.sort((a, b) => a - b);
    windowLatencies = [];
    const parts = [
      `${(delta(stats.framesPainted, last.frames) / seconds).toFixed(1)} frames/s`,
      `${Math.round(delta(stats.tilesPainted, last.tiles) / seconds)} tiles/s`,
      `${Math.round(delta(stats.bytesReceived, last.bytes) / 1024 / seconds)} KB/s`,
      recent.length
        ? `latency ${percentile(recent, 0.5).toFixed(1)} ms (95%: ${percentile(recent, 0.95).toFixed(1)} ms)`
        : 'latency -',
    ];
    if (screens.size > 1) parts.push(`${screens.size} displays`);
    else if (stats.width) parts.push(`${stats.width}×${stats.height}`);
    if (stats.badMessages) parts.push(`${stats.badMessages} bad message${stats.badMessages === 1 ? '' : 's'}`);
    text = parts.join(' · ');
    last = { at, frames: stats.framesPainted, tiles: stats.tilesPainted, bytes: stats.bytesReceived };
    showStatus();
  }

  function showStatus() {
    statusLine.classList.toggle('down', !stats.connected);
    statusLine.textContent = stats.connected ? text || 'connected, waiting for the picture…' : 'disconnected, retrying…';
  }

  setInterval(sample, 1000);
  // The server's default display, until its first session message says
  // which that is and what else to show.
  createScreen(null, null);
})();
