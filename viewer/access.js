'use strict';
// Who may see the stream. The picture is someone's screen, and on a shared
// machine any local user can reach a loopback port, so:
// - by default every HTTP and WebSocket request must carry the run's token:
//   as "Authorization: Bearer ..." (programs), as the cookie a page gets once
//   it was opened with ?token=... (browsers), or as ?token=... itself. Tokens
//   are compared in constant time;
// - with --no-token (loopback only, a single-user machine) the Host header
//   must name a loopback address, so that a web page whose host name
//   resolves to 127.0.0.1 (DNS rebinding) cannot read the stream;
// - a WebSocket opened by a browser must come from our own page (its Origin
//   matches the Host), so that another site cannot open ws://127.0.0.1:port.
const crypto = require('node:crypto');

const LOOPBACK_NAMES = new Set(['localhost', '127.0.0.1', '::1']);

// "[::1]" is how a URL writes the IPv6 loopback address; listening needs "::1".
function bareHost(host) {
  const bracketed = /^\[([^\]]+)\]$/.exec(host);
  return bracketed ? bracketed[1] : host;
}

function isLoopbackHost(host) {
  const bare = bareHost(host).toLowerCase();
  return LOOPBACK_NAMES.has(bare) || /^(::ffff:)?127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(bare);
}

// Hex: safe in URLs and shells, and never taken for an option ("-...").
function newToken() {
  return crypto.randomBytes(16).toString('hex');
}

function digest(text) {
  return crypto.createHash('sha256').update(String(text)).digest();
}

// Equal-length digests make the comparison's time independent of where the
// two strings differ and of the given string's length.
function tokenMatches(given, expected) {
  if (typeof given !== 'string') return false;
  return crypto.timingSafeEqual(digest(given), digest(expected));
}

// The host name of a Host header value ("127.0.0.1:8080", "[::1]:80").
function hostName(hostHeader) {
  if (!hostHeader) return '';
  const bracketed = /^\[([^\]]+)\](?::\d+)?$/.exec(hostHeader);
  if (bracketed) return bracketed[1].toLowerCase();
  return hostHeader.replace(/:\d+$/, '').toLowerCase();
}

// Cookies are not told apart by port: two viewers on one host need names of
// their own, or opening the second would log the first out.
function cookieName(port) {
  return `qm-viewer-${port}`;
}

function cookieValue(req, name) {
  const header = req.headers.cookie;
  if (typeof header !== 'string') return null;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0 || part.slice(0, eq).trim() !== name) continue;
    try {
      return decodeURIComponent(part.slice(eq + 1).trim());
    } catch {
      return null;
    }
  }
  return null;
}

function bearerToken(req) {
  const auth = req.headers.authorization;
  if (typeof auth !== 'string') return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(auth);
  return match ? match[1] : null;
}

// The Set-Cookie value that lets a page opened with ?token= reach its
// scripts and its WebSocket with the token out of the address bar.
function tokenCookie(token, port) {
  return `${cookieName(port)}=${encodeURIComponent(token)}; Path=/; HttpOnly; SameSite=Strict`;
}

// check(req, {websocket, query}) returns {status: 200, viaQuery} when the
// request may go on (viaQuery: the token came in the query, which a page
// swaps for the cookie), else {status: 401 or 403, reason}. `query` is the
// request's URLSearchParams.
function createAccessCheck({ token = null, port = () => 0 } = {}) {
  function tokenCheck(req, query) {
    for (const given of [bearerToken(req), cookieValue(req, cookieName(port()))]) {
      if (given !== null && tokenMatches(given, token)) return { status: 200, viaQuery: false };
    }
    const given = query.get('token');
    if (given !== null && tokenMatches(given, token)) return { status: 200, viaQuery: true };
    return { status: 401, reason: 'a valid token is required' };
  }

  return function check(req, { websocket = false, query = new URLSearchParams() } = {}) {
    let result = { status: 200, viaQuery: false };
    if (token !== null) {
      result = tokenCheck(req, query);
      if (result.status !== 200) return result;
    } else if (!isLoopbackHost(hostName(req.headers.host))) {
      return { status: 403, reason: 'unexpected Host' };
    }
    if (websocket && req.headers.origin !== undefined) {
      let originHost;
      try {
        originHost = new URL(req.headers.origin).host;
      } catch {
        originHost = null;
      }
      if (originHost !== (req.headers.host || '').toLowerCase()) return { status: 403, reason: 'cross-origin WebSocket' };
    }
    return result;
  };
}

module.exports = { createAccessCheck, isLoopbackHost, bareHost, newToken, tokenMatches, hostName, cookieName, tokenCookie };
