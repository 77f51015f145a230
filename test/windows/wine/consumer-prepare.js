'use strict';
// Run by this machine's Node.js before the wine suite (scripts/test-windows):
// packs the package as npm pack makes it and installs the tarball for
// Windows into a fresh consumer project, build/windows-test/consumer, where
// consumer.test.js, in the Windows Node.js, requires it.
//
//   node test/windows/wine/consumer-prepare.js
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..', '..');
const work = path.join(root, 'build', 'windows-test');
const project = path.join(work, 'consumer');

function npm(args, cwd) {
  // Quiet unless it fails: the output is shown with the error.
  execFileSync('npm', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
}

fs.mkdirSync(work, { recursive: true });
for (const old of fs.readdirSync(work).filter((f) => /^quillmere-native-.*\.tgz$/.test(f))) {
  fs.rmSync(path.join(work, old));
}
// prepack (scripts/prebuild) brings prebuilds/ up to date first.
npm(['pack', '--pack-destination', work], root);
const [tarball] = fs.readdirSync(work).filter((f) => /^quillmere-native-.*\.tgz$/.test(f));

fs.rmSync(project, { recursive: true, force: true });
fs.mkdirSync(project);
fs.writeFileSync(path.join(project, 'package.json'),
  JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }, null, 2));
// The ES module check, imported by consumer.test.js: bare specifiers
// resolve from the file that imports them, so it lives in the project.
fs.writeFileSync(path.join(project, 'named-imports.mjs'),
  "export { startCapture, getFrame, stopCapture, default } from 'quillmere-native';\n");
npm(['install', path.join(work, tarball), '--os=win32', '--cpu=x64', '--ignore-scripts', '--prefer-offline',
  '--no-audit', '--no-fund'], project);
console.log(`consumer-prepare: ${tarball} installed for win32-x64 in ${path.relative(root, project)}`);
