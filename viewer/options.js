'use strict';
// Command-line options of the viewer.
const { parseArgs } = require('node:util');
const { isLoopbackHost, bareHost, newToken } = require('./access');
const { readTokenFile, TokenFileError } = require('./token_file');

const TOKEN_VARIABLE = 'QUILLMERE_VIEWER_TOKEN';

const USAGE = `usage: quillmere-viewer [options]   (npx quillmere-viewer; in a clone: npm start -- [options])

  --output N        show output N of the display first (default: every
                    display, side by side; a module without openCapture
                    captures output 0)
  --at X,Y          show the output that holds desktop point X,Y first
  --xvfb            capture a private Xvfb with a demo scene (also the
                    default on Linux when neither DISPLAY nor
                    WAYLAND_DISPLAY is set, unless sway is installed: then a
                    headless sway)
  --xvfb-size WxH   size of that Xvfb or sway (default 1280x720)
  --xvfb-monitors N that Xvfb as N RandR monitors side by side, 1 to 4
                    (default 2; one where xrandr is missing)
  --refresh MS      once the screen has been still MS milliseconds, send
                    what the sampled change test missed, at a better
                    quality (default 300; 0 = never)
  --host H          address to listen on (default 127.0.0.1; [::1] for IPv6)
  --token-file F    read the token every request must carry from file F
                    (one line; refused if other users may read it). The
                    printed URL holds it; programs send "Authorization:
                    Bearer TOKEN". Without this, --token or
                    QUILLMERE_VIEWER_TOKEN in the environment, a new one is
                    generated for every run
  --token T         the token itself. Other local users can read it in
                    /proc/<pid>/cmdline while the viewer runs: prefer
                    --token-file or QUILLMERE_VIEWER_TOKEN
  --no-token        no token: anyone who can reach the port sees the screen.
                    Only for a single-user machine, and only on loopback
  --port N          port to listen on (default 8080, 0 = any free port)
  --help            show this text`;

class UsageError extends Error {}

function integer(text, name, min, max) {
  if (!/^-?\d+$/.test(text)) throw new UsageError(`${name} must be a whole number, not "${text}"`);
  const value = Number(text);
  if (value < min || value > max) throw new UsageError(`${name} must be between ${min} and ${max}`);
  return value;
}

// Returns the options as {help, host, port, token, tokenGenerated,
// tokenSource, refresh, target, xvfb, xvfbSize, xvfbMonitors}; target is {} (output 0),
// {output} or {x, y}; tokenSource names where the token came from (null
// without one). Throws a UsageError for options that make no sense, and for
// a token file that cannot be used. Windows has no DISPLAY and no Xvfb:
// there only --xvfb asks for one.
function parseOptions(argv, env = process.env, platform = process.platform) {
  // "--at -100,20" names a point left of the primary output, not an option.
  const args = [];
  for (const arg of argv) {
    if (args[args.length - 1] === '--at' && /^-\d/.test(arg)) args[args.length - 1] = `--at=${arg}`;
    else args.push(arg);
  }
  let parsed;
  try {
    parsed = parseArgs({
      args,
      options: {
        output: { type: 'string' },
        at: { type: 'string' },
        xvfb: { type: 'boolean', default: false },
        'xvfb-size': { type: 'string' },
        'xvfb-monitors': { type: 'string', default: '2' },
        host: { type: 'string', default: '127.0.0.1' },
        port: { type: 'string', default: '8080' },
        token: { type: 'string' },
        'token-file': { type: 'string' },
        'no-token': { type: 'boolean', default: false },
        refresh: { type: 'string', default: '300' },
        help: { type: 'boolean', default: false },
      },
      strict: true,
      allowPositionals: false,
    }).values;
  } catch (err) {
    throw new UsageError(err.message);
  }
  const options = {
    help: parsed.help,
    host: bareHost(parsed.host),
    port: integer(parsed.port, '--port', 0, 65535),
    refresh: integer(parsed.refresh, '--refresh', 0, 60000),
  };

  if (parsed.output !== undefined && parsed.at !== undefined) throw new UsageError('give --output or --at, not both');
  if (parsed.output !== undefined) options.target = { output: integer(parsed.output, '--output', 0, 2 ** 31 - 1) };
  else if (parsed.at !== undefined) {
    const match = /^(-?\d+),(-?\d+)$/.exec(parsed.at);
    if (!match) throw new UsageError(`--at needs X,Y, not "${parsed.at}"`);
    options.target = { x: integer(match[1], '--at X', -(2 ** 31), 2 ** 31 - 1), y: integer(match[2], '--at Y', -(2 ** 31), 2 ** 31 - 1) };
  } else options.target = {};

  const noDisplay = platform !== 'win32' && !env.DISPLAY && !env.WAYLAND_DISPLAY;
  options.xvfb = parsed.xvfb || noDisplay;
  options.xvfbReason = parsed.xvfb ? '--xvfb' : noDisplay ? 'neither DISPLAY nor WAYLAND_DISPLAY is set' : null;
  // With no display at all, a headless sway where one is installed.
  options.swayAllowed = !parsed.xvfb && noDisplay;
  const size = parsed['xvfb-size'] ?? '1280x720';
  const sizeMatch = /^(\d+)x(\d+)$/.exec(size);
  if (!sizeMatch) throw new UsageError(`--xvfb-size needs WIDTHxHEIGHT, not "${size}"`);
  options.xvfbSize = { width: integer(sizeMatch[1], 'width', 64, 8192), height: integer(sizeMatch[2], 'height', 64, 8192) };
  options.xvfbMonitors = integer(parsed['xvfb-monitors'], '--xvfb-monitors', 1, 4);

  Object.assign(options, chooseToken(parsed, env));
  if (options.token === null && !isLoopbackHost(options.host)) {
    throw new UsageError('--no-token is for loopback only; beyond it every request needs a token');
  }
  return options;
}

// The command line's choice (--token, --token-file or --no-token, one at
// most), else the environment's, else a new token.
function chooseToken(parsed, env) {
  const given = ['token', 'token-file', 'no-token'].filter((name) => parsed[name] !== undefined && parsed[name] !== false);
  const names = given.map((name) => `--${name}`);
  if (given.length === 2) throw new UsageError(`give ${names.join(' or ')}, not both`);
  if (given.length > 2) throw new UsageError(`give one of ${names.join(', ')}`);
  if (parsed['no-token']) return { token: null, tokenGenerated: false, tokenSource: null };
  let token;
  let tokenSource;
  if (parsed.token !== undefined) [token, tokenSource] = [parsed.token, '--token'];
  else if (parsed['token-file'] !== undefined) {
    try {
      token = readTokenFile(parsed['token-file']);
    } catch (err) {
      if (err instanceof TokenFileError) throw new UsageError(`--token-file: ${err.message}`);
      throw err;
    }
    tokenSource = '--token-file';
  } else if (env[TOKEN_VARIABLE]) [token, tokenSource] = [env[TOKEN_VARIABLE], TOKEN_VARIABLE];
  else return { token: newToken(), tokenGenerated: true, tokenSource: 'generated' };
  if (!/^[\x21-\x7e]+$/.test(token)) throw new UsageError(`${tokenSource}: the token must be printable ASCII without spaces`);
  return { token, tokenGenerated: false, tokenSource };
}

module.exports = { parseOptions, UsageError, USAGE, TOKEN_VARIABLE };
