'use strict';
// The errors index.js throws when this machine gets no binary, or when the
// one found does not load. Each says first what is wrong and the one command
// that fixes it, then the details: the machine, what was looked for and what
// is there, or the system's own error.
//
// The cause is told from where the loader runs and what it finds:
// - bundled: the loader's code was copied into a bundle (esbuild, webpack),
//   away from the package's folder and so from its binaries;
// - in an Electron asar archive, from which no native module loads;
// - a source build in build/Release, which is taken first, that does not
//   load while a prebuilt binary for this machine is there;
// - the prebuilt binaries missing, or one that does not load;
// - a machine that no binary is prebuilt for.
const fs = require('node:fs');
const path = require('node:path');

const PACKAGE = 'quillmere-native';
// The folders of prebuilds/ that the package ships; the Linux ones are for glibc.
const PREBUILT = ['linux-x64', 'linux-arm64', 'win32-x64'];
const REINSTALL = 'npm ci';
const SOURCE_BUILD = `npm install --save-dev node-addon-api node-api-headers && npm explore ${PACKAGE} -- npm run build:module`;
const REBUILD = `npm explore ${PACKAGE} -- npm run build:module`;
const ESBUILD = `esbuild app.js --bundle --platform=node --external:${PACKAGE}`;
const WEBPACK = `externals: { '${PACKAGE}': 'commonjs ${PACKAGE}' }`;
const ASAR_UNPACK = `"asarUnpack": ["node_modules/${PACKAGE}/**"]`;
const SEE_README = 'The README\'s "Bundlers and Electron" and "Troubleshooting" sections say more.';

function cLibrary() {
  if (process.platform !== 'linux') return '';
  const { glibcVersionRuntime } = process.report.getReport().header;
  return glibcVersionRuntime ? `glibc ${glibcVersionRuntime}` : 'musl';
}

/** The machine the loader runs on; the tests pass others. */
function currentHost() {
  return { platform: process.platform, arch: process.arch, libc: cLibrary(), node: process.versions.node };
}

function describeHost(host) {
  return `${host.platform}-${host.arch}${host.libc ? ` (${host.libc})` : ''}, Node.js ${host.node}`;
}

// Whether a binary is prebuilt for this machine, wherever it may be now.
function isPrebuiltFor(host) {
  const glibcOrNotLinux = host.platform !== 'linux' || /^glibc/.test(host.libc);
  return glibcOrNotLinux && PREBUILT.includes(`${host.platform}-${host.arch}`);
}

// Where the loader runs from: its package's own folder, an asar archive, or
// a bundle (a folder whose package.json, if any, is not this package's).
function placement(packageDir, bundler) {
  if (/\.asar([\\/]|$)/.test(packageDir)) return 'asar';
  if (bundler) return 'bundled';
  try {
    if (JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).name === PACKAGE) return 'package';
  } catch {
    // No package.json, or not JSON: not the package's folder.
  }
  return 'bundled';
}

function listing(dir) {
  try {
    const names = fs.readdirSync(dir);
    return names.length ? names.join(', ') : 'empty';
  } catch {
    return 'not there';
  }
}

function whatIsThere(packageDir, host) {
  const release = path.join(packageDir, 'build', 'Release');
  const prebuilds = path.join(packageDir, 'prebuilds');
  const lines = [
    `  ${release} (a source build): ${listing(release)}`,
    `  ${prebuilds}: ${listing(prebuilds)}`,
  ];
  const own = path.join(prebuilds, `${host.platform}-${host.arch}`);
  if (fs.existsSync(own)) lines.push(`  ${own}: ${listing(own)}`);
  return lines;
}

function prebuiltBinaryIn(packageDir, host) {
  const own = path.join(packageDir, 'prebuilds', `${host.platform}-${host.arch}`);
  try {
    const name = fs.readdirSync(own).find((file) => file.endsWith('.node'));
    return name ? path.join(own, name) : null;
  } catch {
    return null;
  }
}

function removeCommand(dir, host) {
  return host.platform === 'win32' ? `rmdir /s /q "${dir}"` : `rm -rf '${dir}'`;
}

// What a source build needs on this kind of machine.
function sourceBuildNeeds(host) {
  if (host.platform === 'win32') {
    return [
      'A source build on Windows needs Visual Studio 2019 or later, CMake and a static libjpeg-turbo, named',
      'with QM_TURBOJPEG_ROOT (see the README\'s "Building on Windows").',
    ];
  }
  const packages = host.libc === 'musl' ? 'on Alpine: apk add g++ cmake make pkgconf libjpeg-turbo-dev libxcb-dev'
    : host.platform === 'darwin' ? 'with Homebrew: brew install cmake pkg-config jpeg-turbo libxcb; capture needs an X server'
      : host.platform === 'linux'
        ? 'on Debian and Ubuntu: apt-get install g++ cmake pkg-config libturbojpeg0-dev libxcb1-dev\n' +
          '  libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-xfixes0-dev'
        : 'from the system\'s packages';
  return [
    'It needs a C++17 compiler, CMake, pkg-config and the headers of libturbojpeg and xcb',
    `  (${packages}).`,
  ];
}

function bundledCause(packageDir, bundler) {
  return {
    cause: [
      `${PACKAGE} was bundled: its code runs from ${packageDir},`,
      'not from its package\'s folder, so it cannot find its binaries. Leave it out of the bundle, so that',
      `it is loaded from node_modules at run time (and ship node_modules/${PACKAGE} with the application).`,
    ],
    fix: bundler === 'webpack' ? `in webpack.config.js: ${WEBPACK}` : ESBUILD,
    more: bundler === 'webpack' ? [`With esbuild: ${ESBUILD}`] : [`With webpack, in webpack.config.js: ${WEBPACK}`],
  };
}

function asarCause(packageDir) {
  return {
    cause: [
      `${PACKAGE} is inside an Electron asar archive (${packageDir}), from which its binaries cannot`,
      'be loaded. Keep the package unpacked.',
    ],
    fix: `electron-builder, in package.json's "build": ${ASAR_UNPACK}`,
    more: [`Electron Forge: packagerConfig: { asar: { unpack: '**/node_modules/${PACKAGE}/**' } }`],
  };
}

// "linux-x64 (glibc) and win32-x64"
function listOfPrebuilt() {
  const names = PREBUILT.map((name) => (name.startsWith('linux-') ? `${name} (glibc)` : name));
  return names.length > 1 ? `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}` : names[0];
}

function noPrebuiltCause(host) {
  const cause = [
    `No binary is prebuilt for ${host.platform}-${host.arch}${host.libc ? ` (${host.libc})` : ''}: the package's are for`,
    `${listOfPrebuilt()}.`,
  ];
  if (host.platform === 'win32') {
    return {
      cause,
      fix: 'run the application with the x64 Node.js (Windows on Arm runs x64 programs)',
      more: ['Or build it from source:', ...sourceBuildNeeds(host)],
    };
  }
  return { cause: [...cause, 'Build it from source in your project.', ...sourceBuildNeeds(host)], fix: SOURCE_BUILD, more: [] };
}

function missingPrebuiltCause(packageDir, host) {
  return {
    cause: [
      `The prebuilt binary for ${host.platform}-${host.arch} is missing from ${path.join(packageDir, 'prebuilds')}:`,
      'a tool that copied the package left out its prebuilds/ folder. Install the package again, as it is published.',
    ],
    fix: REINSTALL,
    more: [`(npm ci installs from your lock file; without one, delete node_modules/${PACKAGE} and run npm install.)`],
  };
}

function noBinaryError(packageDir, cause, { host = currentHost(), bundler = null } = {}) {
  const where = placement(packageDir, bundler);
  const told = where === 'bundled' ? bundledCause(packageDir, bundler)
    : where === 'asar' ? asarCause(packageDir)
      : isPrebuiltFor(host) ? missingPrebuiltCause(packageDir, host)
        : noPrebuiltCause(host);
  return new Error(compose(`${PACKAGE} has no binary for ${describeHost(host)}.`, told, [
    'Looked in:',
    ...whatIsThere(packageDir, host),
  ]), { cause });
}

// The part of a dlopen error that names the missing symbol version, if any.
function missingRuntime(text) {
  const match = /version `((?:GLIBC|GLIBCXX|CXXABI)_[0-9.]+)' not found/.exec(text);
  return match ? match[1] : null;
}

function shadowingBuildCause(file, prebuilt, packageDir, host) {
  return {
    cause: [
      `The source build ${file}`,
      `is taken before the prebuilt binary ${prebuilt},`,
      'and it does not load (an interrupted or foreign build). Delete the source build, and the prebuilt binary is used.',
    ],
    fix: removeCommand(path.join(packageDir, 'build'), host),
    more: [`Or build it again: ${REBUILD}`],
  };
}

function brokenBuildCause(file) {
  return {
    cause: [`The source build ${file}`, 'does not load (an interrupted or foreign build). Build it again.'],
    fix: REBUILD,
    more: [],
  };
}

function brokenPrebuiltCause(file, message, host) {
  const runtime = missingRuntime(message);
  if (runtime) {
    return {
      cause: [
        `The prebuilt binary needs ${runtime}, which this machine's C library or C++ runtime lacks: it needs glibc 2.31`,
        'or later and the C++ runtime of GCC 10 or later (Debian 11, Ubuntu 20.04 and later). Build it from source here.',
        ...sourceBuildNeeds(host),
      ],
      fix: SOURCE_BUILD,
      more: [],
    };
  }
  return {
    cause: [
      `The prebuilt binary ${file}`,
      'does not load: it is damaged or incomplete, or not for this Node.js',
      `(${host.platform === 'win32' ? 'it needs the x64 Node.js' : 'the prebuilt Linux binary needs glibc 2.31 or later and the C++ runtime of GCC 10 or later'}).`,
      'Install the package again, as it is published.',
    ],
    fix: REINSTALL,
    more: [`(npm ci installs from your lock file; without one, delete node_modules/${PACKAGE} and run npm install.)`],
  };
}

function loadError(file, cause, packageDir = path.resolve(__dirname, '..'), { host = currentHost(), bundler = null } = {}) {
  const message = String(cause && cause.message).split('\n')[0];
  const where = placement(packageDir, bundler);
  const sourceBuild = path.relative(path.join(packageDir, 'build'), file).split(path.sep)[0] !== '..';
  const prebuilt = sourceBuild ? prebuiltBinaryIn(packageDir, host) : null;
  const told = where === 'bundled' ? bundledCause(packageDir, bundler)
    : where === 'asar' ? asarCause(packageDir)
      : prebuilt ? shadowingBuildCause(file, prebuilt, packageDir, host)
        : sourceBuild ? brokenBuildCause(file)
          : brokenPrebuiltCause(file, message, host);
  return new Error(compose(`${PACKAGE} could not load ${file} on ${describeHost(host)}:`, told, [
    `  ${message}`,
  ], true), { cause });
}

// The heading, the cause and its fix, then the details. A load error keeps
// the system's line right under its heading.
function compose(heading, { cause, fix, more }, details, detailsFirst = false) {
  const body = [...cause, `Fix: ${fix}`, ...more, SEE_README];
  return (detailsFirst ? [heading, ...details, ...body] : [heading, ...body, ...details]).join('\n');
}

module.exports = { noBinaryError, loadError, currentHost, PREBUILT };
