'use strict';
// The real module and the X authority file: a file that never ends or is
// too large fails startCapture within its bound, saying why; the usual
// set-ups (a cookie in XAUTHORITY or in ~/.Xauthority, a server that wants
// none) connect as before. Each case runs in its own process, whose
// environment and console lines are its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { startXvfb } = require('../../viewer/xvfb');
const { REAL_MODULE } = require('./support/addon');

// The connection set-up's bound, and what a loaded machine may add.
const SET_UP_MS = 1000;
const MARGIN_MS = 1000;
const COOKIE = Buffer.from('00112233445566778899aabbccddeeff', 'hex');

// One MIT-MAGIC-COOKIE-1 entry of an authority file for this host's local
// connections to display `number`.
function authorityEntry(number, cookie) {
  const counted = (bytes) => {
    const length = Buffer.alloc(2);
    length.writeUInt16BE(bytes.length);
    return Buffer.concat([length, bytes]);
  };
  const family = Buffer.from([0x01, 0x00]);  // FamilyLocal
  return Buffer.concat([family, counted(Buffer.from(os.hostname())), counted(Buffer.from(String(number))),
    counted(Buffer.from('MIT-MAGIC-COOKIE-1')), counted(cookie)]);
}

// startCapture in a child process with `env`; how long it took and what it printed.
function startIn(env) {
  const script = `
    const native = require(${JSON.stringify(REAL_MODULE)});
    const start = performance.now();
    const started = native.startCapture();
    const ms = performance.now() - start;
    native.stopCapture();
    require('node:fs').writeSync(3, JSON.stringify({ started, ms }));
  `;
  const child = spawnSync(process.execPath, ['-e', script], {
    env, stdio: ['ignore', 'pipe', 'pipe', 'pipe'], encoding: 'utf8', timeout: 30000,
  });
  assert.equal(child.signal, null, `the child was killed (${child.signal}): startCapture hung`);
  assert.equal(child.status, 0, child.stderr);
  return { ...JSON.parse(child.output[3]), lines: child.stdout.split('\n').filter((l) => l.startsWith('[X11] ')) };
}

test('startCapture and the X authority file', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-xauthority-'));
  // The server takes every cookie of its file, whichever display it names.
  const serverFile = path.join(folder, 'server');
  fs.writeFileSync(serverFile, authorityEntry(0, COOKIE));
  const guarded = await startXvfb({ width: 320, height: 240, args: ['-auth', serverFile] });
  t.after(() => guarded.stop());
  const open = await startXvfb({ width: 320, height: 240 });
  t.after(() => open.stop());
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));

  const cookieFile = path.join(folder, 'cookie');
  fs.writeFileSync(cookieFile, authorityEntry(guarded.display.slice(1), COOKIE));
  const home = path.join(folder, 'home');
  fs.mkdirSync(home);
  fs.copyFileSync(cookieFile, path.join(home, '.Xauthority'));
  const emptyHome = path.join(folder, 'empty-home');
  fs.mkdirSync(emptyHome);
  const fifo = path.join(folder, 'fifo');
  execFileSync('mkfifo', [fifo]);
  const huge = path.join(folder, 'huge');
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 2 * 1024 * 1024);  // sparse

  const { XAUTHORITY: _unused, ...base } = process.env;
  const refused = (file, reason) => `[X11] The X authority file ${file} is refused: ${reason}`;
  const cases = [
    { name: 'a cookie in XAUTHORITY', display: guarded, env: { XAUTHORITY: cookieFile }, started: true },
    { name: 'a cookie in ~/.Xauthority', display: guarded, env: { HOME: home }, started: true },
    { name: 'no cookie for a server that wants one', display: guarded, env: { HOME: emptyHome }, started: false },
    { name: 'no authority file, a server that wants none', display: open, env: { HOME: emptyHome }, started: true },
    {
      name: 'XAUTHORITY is an endless device', display: guarded, env: { XAUTHORITY: '/dev/urandom' },
      started: false, line: refused('/dev/urandom', 'it is not a regular file'),
    },
    {
      name: 'XAUTHORITY is a FIFO nobody writes', display: open, env: { XAUTHORITY: fifo },
      started: false, line: refused(fifo, 'it is not a regular file'),
    },
    {
      name: 'XAUTHORITY is a 2 MB file', display: guarded, env: { XAUTHORITY: huge },
      started: false, line: refused(huge, 'it is larger than 1 MB (2097152 bytes)'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = startIn({ ...base, DISPLAY: c.display.display, ...c.env });
      assert.equal(result.started, c.started);
      assert.ok(result.ms < SET_UP_MS + MARGIN_MS, `startCapture took ${result.ms.toFixed(0)} ms`);
      assert.deepEqual(result.lines, c.line ? [c.line] : []);
    });
  }
});
