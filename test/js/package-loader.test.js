'use strict';
// index.js when no binary fits this machine, or the one that fits does not
// load: the error names what it looked for, what it found and the fixes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT } = require('./support/addon');

const HERE = `${process.platform}-${process.arch}`;
const FIXES = [
  /Possible fixes:/,
  /npm install quillmere-native/,
  /npm install --save-dev node-addon-api node-api-headers/,
  /npm explore quillmere-native -- npm run build:module/,
];

// A copy of the package's loader with the given files (path -> content)
// instead of its binaries.
function packageWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-loader-'));
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'quillmere-native', main: 'index.js' }));
  fs.copyFileSync(path.join(ROOT, 'index.js'), path.join(dir, 'index.js'));
  fs.cpSync(path.join(ROOT, 'lib'), path.join(dir, 'lib'), { recursive: true });
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(dir, 'node_modules'));
  for (const [file, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.writeFileSync(path.join(dir, file), content);
  }
  return dir;
}

const CASES = [
  {
    name: 'only other platforms are prebuilt',
    files: { 'prebuilds/linux-arm64/quillmere-native.napi.glibc.node': '', 'prebuilds/darwin-x64/quillmere-native.napi.node': '' },
    message: [new RegExp(`has no binary for ${HERE}`), /prebuilds: darwin-x64, linux-arm64/, /build.Release \(a source build\): not there/],
  },
  {
    name: 'nothing is prebuilt or built',
    files: {},
    message: [new RegExp(`has no binary for ${HERE}`), /prebuilds: not there/],
  },
  {
    name: 'this platform\'s folder holds only a binary for another C library',
    files: { [`prebuilds/${HERE}/quillmere-native.napi.musl.node`]: '' },
    message: [new RegExp(`has no binary for ${HERE}`), new RegExp(`${HERE}: quillmere-native.napi.musl.node`)],
  },
  {
    name: 'the binary that fits does not load',
    files: { [`prebuilds/${HERE}/quillmere-native.napi.glibc.node`]: 'not a shared object' },
    message: [/could not load .*quillmere-native\.napi\.glibc\.node/, /glibc 2\.31 or later/],
  },
];

for (const { name, files, message } of CASES) {
  test(`require throws a helpful Error when ${name}`, (t) => {
    const dir = packageWith(files);
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    assert.throws(() => require(dir), (error) => {
      assert.ok(error instanceof Error);
      for (const pattern of [...message, ...FIXES]) assert.match(error.message, pattern);
      assert.ok(error.cause, 'the underlying error is kept as the cause');
      return true;
    });
  });
}
