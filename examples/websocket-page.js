'use strict';
// Streams the screen to a web page over a WebSocket.
//
//   npm install quillmere-native ws
//   node websocket-page.js [port]        (default 8090; 0 = any free port)
//
// then open the address it prints. It listens on loopback only: the picture
// is your screen. The page paints each tile where it belongs on a canvas.
// A page that joins late, or one that fell behind, is sent the latest tile
// of every place first, so it always has the whole picture.
//
// Each WebSocket message is one tile: six little-endian 16-bit numbers
// (frame width, frame height, x, y, width, height), one byte of kind
// (0 JPEG, 1 raw B, G, R, A), then the tile's bytes.
const http = require('node:http');
const { WebSocketServer } = require('ws');
const qm = require('quillmere-native');

const HEADER = 13;
// A page whose socket holds more than this is sent nothing until it drains.
const BEHIND_BYTES = 4 << 20;

const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>Screen</title>
<style>body { margin: 0; background: #222; } canvas { max-width: 100vw; }</style>
<canvas id="screen"></canvas>
<script>
const canvas = document.getElementById('screen');
const context = canvas.getContext('2d');
const socket = new WebSocket('ws://' + location.host + '/');
socket.binaryType = 'arraybuffer';
// Tiles decode in parallel and are painted in the order they came.
let painted = Promise.resolve();
socket.onmessage = ({ data }) => {
  const view = new DataView(data);
  const [frameWidth, frameHeight, x, y, width, height] = [0, 2, 4, 6, 8, 10].map((at) => view.getUint16(at, true));
  const bytes = new Uint8Array(data, ${HEADER});
  const picture = view.getUint8(12) === 0
    ? createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }))
    : Promise.resolve(rawImage(bytes, width, height));
  painted = painted.then(async () => {
    if (canvas.width !== frameWidth || canvas.height !== frameHeight) [canvas.width, canvas.height] = [frameWidth, frameHeight];
    const image = await picture;
    if (image instanceof ImageData) context.putImageData(image, x, y);
    else context.drawImage(image, x, y);
  });
};
function rawImage(bgra, width, height) {
  const rgba = new Uint8ClampedArray(bgra);
  for (let i = 0; i < rgba.length; i += 4) [rgba[i], rgba[i + 2]] = [rgba[i + 2], rgba[i]];
  return new ImageData(rgba, width, height);
}
</script>
`;

function message(frame, tile) {
  const header = Buffer.alloc(HEADER);
  [frame.width, frame.height, tile.x, tile.y, tile.width, tile.height].forEach((value, i) => header.writeUInt16LE(value, i * 2));
  const isJpeg = tile.data[0] === 0xff && tile.data[1] === 0xd8;
  header.writeUInt8(isJpeg ? 0 : 1, 12);
  return Buffer.concat([header, tile.data]);
}

// The latest tile of every place on the screen, for pages that join late.
const latest = new Map();
let size = null;

function remember(frame) {
  if (!size || size.width !== frame.width || size.height !== frame.height) latest.clear();
  size = { width: frame.width, height: frame.height };
  for (const tile of frame.tiles) latest.set(`${tile.x},${tile.y}`, tile);
}

function sendWholePicture(socket) {
  for (const tile of latest.values()) socket.send(message(size, tile));
}

function broadcast(wss, frame) {
  for (const socket of wss.clients) {
    if (socket.bufferedAmount > BEHIND_BYTES) {
      socket.behind = true;
    } else if (socket.behind) {
      socket.behind = false;
      sendWholePicture(socket);
    } else {
      for (const tile of frame.tiles) socket.send(message(frame, tile));
    }
  }
}

async function main() {
  const port = Number(process.argv[2] ?? 8090);
  if (!qm.startCapture()) throw new Error(`no display to capture (DISPLAY=${process.env.DISPLAY})`);

  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(PAGE);
  });
  const wss = new WebSocketServer({ server });
  wss.on('connection', (socket) => {
    if (size) sendWholePicture(socket);
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  console.log(`websocket-page.js: open http://127.0.0.1:${server.address().port}/`);

  const stop = new AbortController();
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => stop.abort());
  for await (const frame of qm.frames({ signal: stop.signal })) {
    remember(frame);
    broadcast(wss, frame);
  }

  qm.stopCapture();
  for (const socket of wss.clients) socket.terminate();
  wss.close();
  await new Promise((resolve) => server.close(resolve));
  console.log('websocket-page.js: stopped');
}

main().catch((err) => {
  console.error(`websocket-page.js: ${err.message}`);
  process.exit(1);
});
