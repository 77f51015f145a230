#!/usr/bin/env node
'use strict';
// How long getCaptureState, getPointer and listDisplays take on the event
// loop while getFrameAsync streams whole-screen frames (1920x1080 and
// 3840x2160 Xvfb servers of its own, repainted as fast as qm-xpaint can),
// beside the same calls of the module as it was before its session's state
// lock was made short: a build of QM_BENCH_REFERENCE (default: that commit),
// made once into <build>/bench-reference/<commit>.
//
//   node bench/status-calls.js      (QM_BUILD_DIR selects the build tree)

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const REFERENCE = process.env.QM_BENCH_REFERENCE || 'eedf34a';
const SIZES = [[1920, 1080], [3840, 2160]];
const CALLS = ['getCaptureState', 'getPointer', 'listDisplays'];
const SAMPLES = 200;
const out = (line = '') => process.stderr.write(`${line}\n`);

if (process.env.QM_STATUS_MODULE) {
  measure().catch((error) => { out(error.stack); process.exit(1); });
} else {
  main();
}

// One child per module and size; each prints one JSON line of figures.
function main() {
  const reference = buildReference();
  const modules = [['now', path.join(BUILD, 'Release', 'quillmere-native.node')], [REFERENCE, reference]];
  let status = 0;
  for (const [width, height] of SIZES) {
    const figures = {};
    for (const [name, module] of modules) {
      const run = spawnSync(process.execPath, [__filename], {
        stdio: ['ignore', 'ignore', 'pipe'],
        encoding: 'utf8',
        timeout: 120000,
        env: { ...process.env, QM_STATUS_MODULE: module, QM_STATUS_SIZE: `${width}x${height}` },
      });
      const line = (run.stderr || '').trim().split('\n').pop();
      if (run.status !== 0 || !line.startsWith('{')) {
        out(`${name} at ${width}x${height} failed:\n${run.stderr}`);
        status = 1;
        continue;
      }
      figures[name] = JSON.parse(line);
    }
    if (!figures.now || !figures[REFERENCE]) continue;
    out(`${width}x${height}, whole-screen frames streaming through getFrameAsync ` +
        `(${figures.now.fps.toFixed(0)} and ${figures[REFERENCE].fps.toFixed(0)} frames a second):`);
    for (const call of CALLS) {
      const now = figures.now[call];
      const before = figures[REFERENCE][call];
      out(`  ${call.padEnd(16)} longest ${now.max.toFixed(3)} ms vs ${before.max.toFixed(3)} ms ` +
          `(${(now.max / before.max).toFixed(2)}x), p99 ${now.p99.toFixed(3)} ms vs ${before.p99.toFixed(3)} ms ` +
          `(${(now.p99 / before.p99).toFixed(2)}x)  [now vs ${REFERENCE}]`);
    }
  }
  process.exit(status);
}

// The reference module, built once from a checkout of REFERENCE.
function buildReference() {
  const commit = execFileSync('git', ['rev-parse', '--short', REFERENCE], { cwd: ROOT, encoding: 'utf8' }).trim();
  const tree = path.join(BUILD, 'bench-reference', commit);
  const module = path.join(tree, 'build', 'Release', 'quillmere-native.node');
  if (fs.existsSync(module)) return module;
  out(`building the reference module of ${commit} (once) ...`);
  fs.rmSync(tree, { recursive: true, force: true });
  fs.mkdirSync(tree, { recursive: true });
  const archive = spawnSync('sh', ['-c', `git archive ${commit} | tar -x -C "${tree}"`], { cwd: ROOT, stdio: 'inherit' });
  if (archive.status !== 0) throw new Error('git archive failed');
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(tree, 'node_modules'));
  const quiet = { cwd: tree, stdio: ['ignore', 'ignore', 'inherit'] };
  execFileSync('cmake', ['-S', '.', '-B', 'build', '-DCMAKE_BUILD_TYPE=Release', '-DQM_BUILD_TESTS=OFF',
    '-DQM_BUILD_BENCH=OFF'], quiet);
  execFileSync('cmake', ['--build', 'build', '-j', String(require('node:os').cpus().length),
    '--target', 'quillmere_native', 'quillmere_x11'], quiet);
  return module;
}

async function measure() {
  const { startXvfb } = require('../viewer/xvfb');
  const [width, height] = process.env.QM_STATUS_SIZE.split('x').map(Number);
  const server = await startXvfb({ width, height });
  let painter = null;
  try {
    process.env.DISPLAY = server.display;
    const xpaint = path.join(BUILD, 'bin', 'qm-xpaint');
    painter = spawn('sh', ['-c', `i=0; while :; do "${xpaint}" "${server.display}" pattern $i; i=$((i+1)); done`],
      { stdio: 'ignore', detached: true });
    const native = require(process.env.QM_STATUS_MODULE);
    if (!native.startCapture()) throw new Error('startCapture failed');
    let frames = 0;
    let streaming = true;
    const stream = (async () => {
      while (streaming) if (await native.getFrameAsync()) frames++;
    })();
    const times = Object.fromEntries(CALLS.map((call) => [call, []]));
    native.listDisplays();
    const began = performance.now();
    for (let i = 0; i < SAMPLES; i++) {
      await new Promise((resolve) => setTimeout(resolve, 3 + (i % 7)));
      for (const call of CALLS) {
        const started = performance.now();
        native[call]();
        times[call].push(performance.now() - started);
      }
    }
    streaming = false;
    await stream;
    native.stopCapture();
    const figures = { frames, fps: frames / ((performance.now() - began) / 1000) };
    for (const call of CALLS) {
      const sorted = times[call].sort((a, b) => a - b);
      figures[call] = { max: sorted[sorted.length - 1], p99: sorted[Math.floor(sorted.length * 0.99) - 1] };
    }
    out(JSON.stringify(figures));
  } finally {
    if (painter) try { process.kill(-painter.pid, 'SIGKILL'); } catch { /* gone */ }
    await server.stop();
  }
}
