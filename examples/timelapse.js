'use strict';
// Writes a timelapse of the screen's changed tiles to a folder.
//
//   npm install quillmere-native
//   node timelapse.js [folder] [--every SECONDS] [--count N]
//
// At once, and then every SECONDS (default 5) that something changed, it
// writes a snapshot: the tiles that changed since the previous one, as
// files named NNNNNN-X-Y.jpg (or .bgra: raw B, G, R, A bytes, when a tile
// could not be compressed), and one line of JSON in index.ndjson:
//   { "snapshot": N, "time": ISO date, "width", "height", "tiles": [{ x, y, width, height, file }] }
// The first snapshot holds every tile, so painting the snapshots in order,
// each over the last, replays the screen. It stops after N snapshots, or on
// Ctrl-C, writing what changed since the last one first.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const qm = require('quillmere-native');

const { values, positionals } = parseArgs({
  options: { every: { type: 'string', default: '5' }, count: { type: 'string', default: '0' } },
  allowPositionals: true,
});
const folder = positionals[0] || 'timelapse';
const everyMs = Number(values.every) * 1000;
const count = Number(values.count); // 0: no end but Ctrl-C

function writeSnapshot(number, size, tiles) {
  const name = String(number).padStart(6, '0');
  const entries = [...tiles].map(({ x, y, width, height, data }) => {
    const file = `${name}-${x}-${y}.${data[0] === 0xff && data[1] === 0xd8 ? 'jpg' : 'bgra'}`;
    fs.writeFileSync(path.join(folder, file), data);
    return { x, y, width, height, file };
  });
  const line = { snapshot: number, time: new Date().toISOString(), ...size, tiles: entries };
  fs.appendFileSync(path.join(folder, 'index.ndjson'), `${JSON.stringify(line)}\n`);
  console.log(`timelapse.js: snapshot ${number}, ${entries.length} tiles`);
}

async function main() {
  fs.mkdirSync(folder, { recursive: true });
  fs.rmSync(path.join(folder, 'index.ndjson'), { force: true });
  if (!qm.startCapture()) throw new Error(`no display to capture (DISPLAY=${process.env.DISPLAY})`);

  const stop = new AbortController();
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => stop.abort());
  // The latest version of each tile that changed since the last snapshot.
  const changed = new Map();
  let size = null;
  let snapshots = 0;
  const done = () => count > 0 && snapshots >= count;
  const snapshot = () => {
    if (changed.size === 0 || done()) return;
    writeSnapshot(++snapshots, size, changed.values());
    changed.clear();
    if (done()) stop.abort();
  };
  // On a timer, not per frame: the last changes before the screen goes
  // still are written too.
  const timer = setInterval(snapshot, everyMs);
  try {
    for await (const frame of qm.frames({ signal: stop.signal })) {
      // A new size starts again with every tile, which the module sends.
      if (size && (size.width !== frame.width || size.height !== frame.height)) changed.clear();
      size = { width: frame.width, height: frame.height };
      for (const tile of frame.tiles) changed.set(`${tile.x},${tile.y}`, tile);
      if (snapshots === 0) snapshot();
    }
    snapshot();
  } finally {
    clearInterval(timer);
    qm.stopCapture();
  }
}

main().catch((err) => {
  console.error(`timelapse.js: ${err.message}`);
  process.exit(1);
});
