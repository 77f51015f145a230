'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REAL_MODULE, TEST_MODULE, ROOT } = require('./support/addon');

// The original three first, in their order, then the later additions.
const SCRIPT_FUNCTIONS = ['startCapture', 'stopCapture', 'getFrame', 'getFrameAsync', 'getCaptureState', 'getPointer', 'listDisplays',
  'requestKeyframe', 'timestampToTime', 'setLogger', 'openCapture'];

function dynamicSymbols(file) {
  return execFileSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' })
    .split('\n').map((line) => line.trim().split(/\s+/).pop()).filter(Boolean);
}

test('the real module exports exactly its script functions, in order', () => {
  const native = require(REAL_MODULE);
  assert.deepEqual(Object.keys(native).filter((key) => key !== 'frames'), SCRIPT_FUNCTIONS);
  for (const key of SCRIPT_FUNCTIONS) {
    assert.equal(typeof native[key], 'function', key);
    assert.equal(native[key].name, '', `${key}.name`);
  }
});

test('the package entry returns the built module\'s export object, with frames() added', () => {
  // index.js looks in build/Release beside itself: give a copy of it that
  // folder, pointing at the tree under test.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-index-'));
  try {
    fs.copyFileSync(path.join(ROOT, 'index.js'), path.join(dir, 'index.js'));
    // What index.js requires: its loader and its error text.
    for (const name of ['lib', 'node_modules']) fs.symlinkSync(path.join(ROOT, name), path.join(dir, name));
    fs.mkdirSync(path.join(dir, 'build'));
    fs.symlinkSync(path.dirname(REAL_MODULE), path.join(dir, 'build', 'Release'));
    const entry = require(path.join(dir, 'index.js'));
    assert.equal(entry, require(REAL_MODULE));
    assert.deepEqual(Object.keys(entry), [...SCRIPT_FUNCTIONS, 'frames', 'QuillmereError']);
    assert.equal(typeof entry.frames, 'function');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the test module adds only its platform control after the script functions', () => {
  const native = require(TEST_MODULE);
  assert.deepEqual(Object.keys(native), [...SCRIPT_FUNCTIONS, '__testPlatform']);
  for (const key of SCRIPT_FUNCTIONS) assert.equal(native[key].name, '', `${key}.name`);
});

test('both modules export the two Node-API entry points and nothing of their libraries', () => {
  for (const file of [REAL_MODULE, TEST_MODULE]) {
    const symbols = dynamicSymbols(file);
    assert.ok(symbols.includes('napi_register_module_v1'), `${file}: napi_register_module_v1`);
    assert.ok(symbols.includes('node_api_module_get_api_version_v1'), `${file}: node_api_module_get_api_version_v1`);
    // The capture, encoder and platform code stays private to the module.
    const leaked = symbols.filter((s) => /TileEncoder|DXGICapturer|CaptureSession|CreateDXGIFactory1|D3D11CreateDevice|test_platform/.test(s));
    assert.deepEqual(leaked, [], file);
  }
});

test('only Node-API and system libraries are left for the loader to resolve', () => {
  for (const file of [REAL_MODULE, TEST_MODULE]) {
    const symbols = execFileSync('nm', ['-D', '--undefined-only', file], { encoding: 'utf8' })
      .split('\n').map((line) => line.trim().split(/\s+/).pop()).filter(Boolean);
    // Bound to the hosting process when the module is loaded.
    assert.ok(symbols.includes('napi_create_buffer_copy'), file);
    // A provider function left undefined would only fail at the first call.
    const ours = symbols.filter((s) => /D3D11|DXGI|TileEncoder|test_platform/.test(s));
    assert.deepEqual(ours, [], file);
  }
});
