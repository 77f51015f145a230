'use strict';
// The errors index.js throws when this platform has no binary, or when the
// one found does not load: what was looked for, what is there, what to do.
const fs = require('node:fs');
const path = require('node:path');

const PREBUILT = ['linux-x64 (glibc)', 'linux-arm64 (glibc)', 'win32-x64'];
const REINSTALL = 'npm install quillmere-native';
const SOURCE_BUILD = [
  'npm install --save-dev node-addon-api node-api-headers',
  'npm explore quillmere-native -- npm run build:module',
];

function cLibrary() {
  if (process.platform !== 'linux') return '';
  const { glibcVersionRuntime } = process.report.getReport().header;
  return glibcVersionRuntime ? `glibc ${glibcVersionRuntime}` : 'not glibc (musl?)';
}

function wanted() {
  const libc = cLibrary();
  return `${process.platform}-${process.arch}${libc ? ` (${libc})` : ''}, Node.js ${process.versions.node}`;
}

function listing(dir) {
  try {
    const names = fs.readdirSync(dir);
    return names.length ? names.join(', ') : 'empty';
  } catch {
    return 'not there';
  }
}

function whatIsThere(packageDir) {
  const prebuilds = path.join(packageDir, 'prebuilds');
  const lines = [
    `  ${path.join(packageDir, 'build', 'Release')} (a source build): ${listing(path.join(packageDir, 'build', 'Release'))}`,
    `  ${prebuilds}: ${listing(prebuilds)}`,
  ];
  const own = path.join(prebuilds, `${process.platform}-${process.arch}`);
  if (fs.existsSync(own)) lines.push(`  ${own}: ${listing(own)}`);
  return lines;
}

function fixes() {
  return [
    'Possible fixes:',
    `- Prebuilt binaries ship for ${PREBUILT.slice(0, -1).join(', ')} and ${PREBUILT[PREBUILT.length - 1]}. If the package was installed for another`,
    '  machine (npm install --os, --cpu or --libc), or a tool left out its prebuilds/ folder, install it',
    '  again on the machine that runs it:',
    `    ${REINSTALL}`,
    '- Build it from source in your project (a C++17 compiler, CMake, pkg-config and the headers of',
    '  libturbojpeg and xcb; on Debian and Ubuntu: apt-get install g++ cmake pkg-config libturbojpeg0-dev',
    '  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-xfixes0-dev):',
    ...SOURCE_BUILD.map((command) => `    ${command}`),
  ];
}

function noBinaryError(packageDir, cause) {
  const message = [
    `quillmere-native has no binary for ${wanted()}.`,
    'Looked in:',
    ...whatIsThere(packageDir),
    ...fixes(),
  ].join('\n');
  return new Error(message, { cause });
}

function loadError(file, cause) {
  const message = [
    `quillmere-native could not load ${file} on ${wanted()}:`,
    `  ${String(cause && cause.message).split('\n')[0]}`,
    ...(process.platform === 'linux'
      ? ['The prebuilt Linux binary needs glibc 2.31 or later and the C++ runtime (libstdc++ of GCC 10 or later).']
      : []),
    ...fixes(),
  ].join('\n');
  return new Error(message, { cause });
}

module.exports = { noBinaryError, loadError };
