'use strict';
// The live viewer page: receives frame and tile messages (see wire.js) over a
// WebSocket, paints each tile on the canvas at its place, and shows the
// stream's rates and the latency from capture to paint.
(function () {
  const wire = window.QmWire;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const statusLine = document.getElementById('status');
  const token = new URLSearchParams(location.search).get('token');
  const LATENCY_KEEP = 20000;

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
      canvas.width = stats.width = info.width;
      canvas.height = stats.height = info.height;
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

  function onMessage(event) {
    stats.bytesReceived += event.data.byteLength;
    const message = wire.decode(event.data);
    if (!message) return;
    if (message.type === 'frame') onFrame(message);
    else onTile(message);
  }

  let retryMs = 500;
  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const query = token ? `?token=${encodeURIComponent(token)}` : '';
    const ws = new WebSocket(`${scheme}//${location.host}/stream${query}`);
    ws.binaryType = 'arraybuffer';
    connection = { ws, painted: 0 };
    ws.onopen = () => {
      stats.connected = true;
      retryMs = 500;
      showStatus();
    };
    ws.onmessage = onMessage;
    ws.onclose = () => {
      stats.connected = false;
      frame = null;
      showStatus();
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 5000);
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
