'use strict';
// The live viewer page: receives frame and tile messages (see wire.js) over a
// WebSocket, paints each tile on the canvas at its place, draws the pointer
// on a canvas of its own above it, shows the stream's rates and the latency
// from capture to paint, the capture's state when it is not capturing, and
// the displays to choose from.
(function () {
  const wire = window.QmWire;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const pointerCanvas = document.getElementById('pointer');
  const pointerContext = pointerCanvas.getContext('2d');
  const view = document.getElementById('view');
  const note = document.getElementById('note');
  const picker = document.getElementById('display');
  const statusLine = document.getElementById('status');
  const LATENCY_KEEP = 20000;
  // A connection that lived this long was a working one: the next
  // reconnection starts again from the shortest delay.
  const STABLE_CONNECTION_MS = 5000;
  const FIRST_RETRY_MS = 500;
  const LAST_RETRY_MS = 5000;

  // Counters since the page opened (or the last reset), read by the
  // status line, the tests and the benchmark.
  const stats = {
    connected: false,
    width: 0,
    height: 0,
    framesPainted: 0, // frames of the live stream (not the kept picture sent on connecting), all tiles painted
    wholePictures: 0, // times the canvas was painted whole (a full frame or the kept picture)
    tilesPainted: 0,
    bytesReceived: 0,
    badTiles: 0,
    badMessages: 0, // messages that are not ours (text, unknown types): counted, never measured
    connects: 0, // WebSocket connections attempted
    session: null, // the latest session message: state, output, displays
    pointer: null, // {x, y, visible, width, height}: the pointer as drawn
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

  // Tiles are decoded in parallel but painted strictly in arrival order, so
  // that an older picture of a place can never cover a newer one.
  let paintQueue = Promise.resolve();
  let frame = null; // the frame whose tiles are arriving: {info, remaining, connection}
  let connection = null; // {ws, painted}: painted counts the frames painted on this connection
  let windowLatencies = []; // latencies since the status line was last drawn
  let text = ''; // the status line's figures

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

  // Every frame is acknowledged once painted: the server sends a page no more
  // than it can paint (see stream_hub.js).
  function framePainted({ info, connection: from }) {
    from.painted++;
    if (from.ws.readyState === WebSocket.OPEN) from.ws.send(wire.encodeAck(from.painted));
    if (info.flags & wire.FLAG_WHOLE) stats.wholePictures++;
    if (!text) {
      text = 'measuring…';
      showStatus();
    }
    if (info.flags & wire.FLAG_RESENT) return;
    stats.framesPainted++;
    const latency = now() - info.timeMs;
    stats.latencies.push(latency);
    windowLatencies.push(latency);
    if (stats.latencies.length > LATENCY_KEEP) stats.latencies.splice(0, stats.latencies.length - LATENCY_KEEP);
  }

  function onFrame(info) {
    if (info.width !== canvas.width || info.height !== canvas.height) {
      canvas.width = pointerCanvas.width = stats.width = info.width;
      canvas.height = pointerCanvas.height = stats.height = info.height;
      pointerDrawn = null;
      drawPointer();
    }
    const current = { info, remaining: info.tileCount, connection };
    frame = current;
    if (current.remaining === 0) paintQueue = paintQueue.then(() => framePainted(current));
  }

  function onTile(tile) {
    const current = frame;
    const decoded = decodeTile(tile);
    paintQueue = paintQueue
      .then(() => decoded)
      .then((bitmap) => {
        context.drawImage(bitmap, tile.x, tile.y);
        bitmap.close();
        stats.tilesPainted++;
      })
      .catch(() => {
        stats.badTiles++;
      })
      .then(() => {
        if (current && --current.remaining === 0) framePainted(current);
      });
  }

  // The pointer: its latest position and shape, drawn on its own canvas so
  // that a move never touches the tiles.
  const pointer = { x: 0, y: 0, visible: false, shape: null, hotspotX: 0, hotspotY: 0 };
  let pointerDrawn = null; // [x, y, width, height] last drawn

  function drawPointer() {
    if (pointerDrawn) pointerContext.clearRect(...pointerDrawn);
    pointerDrawn = null;
    const shape = pointer.shape;
    stats.pointer = { x: pointer.x, y: pointer.y, visible: pointer.visible, width: shape ? shape.width : 0, height: shape ? shape.height : 0 };
    if (!pointer.visible || !shape) return;
    const x = pointer.x - pointer.hotspotX;
    const y = pointer.y - pointer.hotspotY;
    pointerContext.drawImage(shape, x, y);
    pointerDrawn = [x, y, shape.width, shape.height];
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
    drawPointer();
  }

  function sameDisplay(a, b) {
    return a && b && a.adapter === b.adapter && a.output === b.output;
  }

  function showSession(session) {
    stats.session = session;
    const stale = session.state !== 'capturing';
    view.classList.toggle('stale', stale);
    note.hidden = !stale;
    if (session.state === 'recovering') {
      const since = new Date(session.since).toLocaleTimeString();
      note.textContent = `Capture lost: ${session.lastError || 'no reason given'}. Recovering since ${since}; showing the last picture.`;
    } else if (stale) {
      note.textContent = 'Capture stopped; showing the last picture.';
    }
    showDisplays(Array.isArray(session.displays) ? session.displays : [], session.output);
  }

  let pickerKey = '';
  function showDisplays(displays, current) {
    picker.hidden = displays.length < 2;
    const key = JSON.stringify(displays);
    if (key !== pickerKey) {
      pickerKey = key;
      picker.replaceChildren(...displays.map((d, i) => {
        const option = document.createElement('option');
        option.value = String(i);
        option.textContent = `${d.name || `output ${d.output}`}: ${d.width}×${d.height} at ${d.x},${d.y}${d.primary ? ' (primary)' : ''}`;
        return option;
      }));
      picker.displays = displays;
    }
    const at = displays.findIndex((d) => sameDisplay(d, current));
    if (at >= 0) picker.value = String(at);
  }

  picker.addEventListener('change', () => {
    const chosen = picker.displays && picker.displays[Number(picker.value)];
    if (chosen && chosen.point && connection && connection.ws.readyState === WebSocket.OPEN) {
      connection.ws.send(wire.encodeSelect(chosen.point));
    }
  });

  function onMessage(event) {
    const message = event.data instanceof ArrayBuffer ? wire.decode(event.data) : null;
    if (!message) {
      stats.badMessages++;
      return;
    }
    stats.bytesReceived += event.data.byteLength;
    if (message.type === 'frame') onFrame(message);
    else if (message.type === 'tile') onTile(message);
    else if (message.type === 'pointer') onPointer(message);
    else if (message.type === 'session') showSession(message.session);
    else stats.badMessages++;
  }

  // Doubles after every connection that did not last, so that a server that
  // accepts and drops is not hammered; only a connection that lived a while
  // resets it.
  let retryMs = FIRST_RETRY_MS;
  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    // The token travels in the page's cookie (see access.js).
    const ws = new WebSocket(`${scheme}//${location.host}/stream`);
    ws.binaryType = 'arraybuffer';
    stats.connects++;
    connection = { ws, painted: 0 };
    let openedAt = null;
    ws.onopen = () => {
      openedAt = now();
      stats.connected = true;
      showStatus();
    };
    ws.onmessage = onMessage;
    ws.onclose = () => {
      stats.connected = false;
      frame = null;
      showStatus();
      if (openedAt !== null && now() - openedAt >= STABLE_CONNECTION_MS) retryMs = FIRST_RETRY_MS;
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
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
    if (stats.width) parts.push(`${stats.width}×${stats.height}`);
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
  connect();
})();
