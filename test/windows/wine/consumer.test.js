'use strict';
// The packed package in a consumer project, as a Windows user installs it
// (npm install <tarball> --os=win32 --cpu=x64, made by consumer-prepare.js):
// the Windows Node.js requires it from the project's node_modules, takes the
// prebuilt Windows binary, and gets the script functions, also as named
// ES module imports.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createRequire } = require('node:module');
const { pathToFileURL } = require('node:url');

const project = path.join(__dirname, '..', '..', '..', 'build', 'windows-test', 'consumer');
const SCRIPT_FUNCTIONS = ['startCapture', 'stopCapture', 'getFrame'];

test('the consumer project holds the installed package', () => {
  assert.ok(fs.existsSync(path.join(project, 'node_modules', 'quillmere-native', 'package.json')),
    `${project}: run node test/windows/wine/consumer-prepare.js first (scripts/test-windows does)`);
});

test('require from the consumer project loads the prebuilt Windows binary', () => {
  const requireFromProject = createRequire(path.join(project, 'package.json'));
  const native = requireFromProject('quillmere-native');
  assert.deepEqual(Object.keys(native).slice(0, 3), SCRIPT_FUNCTIONS);
  for (const name of SCRIPT_FUNCTIONS) assert.equal(typeof native[name], 'function', name);
  const packageDir = path.dirname(requireFromProject.resolve('quillmere-native/package.json'));
  const binary = requireFromProject('node-gyp-build').resolve(packageDir);
  assert.equal(path.relative(project, binary),
    path.join('node_modules', 'quillmere-native', 'prebuilds', 'win32-x64', 'quillmere-native.napi.node'));
  // Bound to this node.exe and working: with no session there is no frame.
  assert.equal(native.getFrame(), null);
});

test('named ES module imports from the consumer project are the same functions', async () => {
  const named = await import(pathToFileURL(path.join(project, 'named-imports.mjs')).href);
  const native = createRequire(path.join(project, 'package.json'))('quillmere-native');
  assert.equal(named.default, native);
  for (const name of SCRIPT_FUNCTIONS) assert.equal(named[name], native[name], name);
});
