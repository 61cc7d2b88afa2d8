'use strict';
// A scriptable HTTP server for the tests: HTTPS (test CA certificate from
// PEER_CERT/PEER_KEY) and plain HTTP on a second port, both on 127.0.0.1,
// sharing one route table and one request record. Loopback only.
//
// Arguments: --cert FILE --key FILE serve another certificate over HTTPS
// (the untrusted or the wrong-host one of the test CA).
//
// Ready line: {"event":"ready","port":<https>,"https_port":<https>,"http_port":<http>}
//
// Commands (JSON lines on stdin; with an "id" the reply comes back):
//   {"cmd":"route", ...}            adds a route; reply {"ok":true,"route":<number>}
//       method      "GET", "POST", ... or "*" (default "*"); a GET route also answers HEAD
//       path        exact path ("/a/b"), or a prefix when it ends in "*" ("/api/*")
//       host        optional: only requests whose Host name (port left out) is this
//       scheme      optional: "https" or "http"; absent: both
//       status      reply status (default 200; 302 when redirect is given)
//       headers     {"Name": "value" | ["v1","v2"]} or [["Name","value"], ...]
//       set_cookies ["a=1; Path=/", "b=2; Max-Age=60", ...] one Set-Cookie header each
//       body        reply text; or
//       json        any JSON value, sent as JSON (Content-Type application/json
//                   unless headers name one); or
//       body_base64 reply bytes
//       echo        true: the body is the JSON record of this request (see below)
//       redirect    Location for the reply ("/next" or an absolute URL)
//       delay_ms    wait this long before answering (the client may give up first)
//       close       true: drop the connection without any reply
//       hold        true: take the request and never answer it (the client gives up)
//       times       answer this many requests, then the route is removed
//       gather      n: hold each matching request until n of them wait, then
//                   answer them all (shows that n requests were in flight at once)
//       notify      true: print {"event":"request", ...record} for each match
//     The newest matching route wins, so a later route hides an earlier one;
//     with "times" a test can script a sequence (first 401, then 200).
//     Unmatched requests get 404 "no route" (and are recorded).
//   {"cmd":"clear_routes"}          removes every route
//   {"cmd":"requests", "path":p}    reply {"requests":[record, ...]} in arrival
//                                   order; "path" (optional) keeps only that path
//   {"cmd":"clear_requests"}        forgets the recorded requests
//
// A request record:
//   {"scheme","method","path","query_string","query":[[name,value],...],
//    "host","headers":{lower-case name: value},"raw_headers":[[Name,value],...],
//    "body": text,"body_length": bytes,"form":[[name,value],...] (url-encoded bodies),
//    "remote_port": the client's port (one per connection),
//    "json": value (JSON bodies),"cookies":{name: value},"cookie_pairs":[[name,value],...],
//    "arrived": its place in one count of the arrivals and answers of the peer,
//    "answered": that count when its answer went out (absent while it has none)}
//   so that a test reads which request came before which other was answered.
const http = require('http');
const https = require('https');
const { emit, ready, commands, tlsOptions, argValue } = require('./lib/peer');

let routes = [];
let nextRouteId = 1;
let records = [];
let steps = 0;  // arrivals and answers, counted together

function pairs(params) {
  const out = [];
  for (const [k, v] of params) out.push([k, v]);
  return out;
}

function parseCookies(header) {
  const map = {};
  const list = [];
  if (!header) return { map, list };
  for (const part of header.split(';')) {
    const item = part.trim();
    if (!item) continue;
    const eq = item.indexOf('=');
    const name = eq < 0 ? item : item.slice(0, eq);
    const value = eq < 0 ? '' : item.slice(eq + 1);
    list.push([name, value]);
    if (!(name in map)) map[name] = value;
  }
  return { map, list };
}

function makeRecord(req, scheme, bodyBuf) {
  const url = new URL(req.url, 'http://placeholder');
  const hostHeader = req.headers.host || '';
  const body = bodyBuf.toString('utf8');
  const rec = {
    scheme,
    method: req.method,
    path: url.pathname,
    query_string: url.search.startsWith('?') ? url.search.slice(1) : url.search,
    query: pairs(url.searchParams),
    host: hostHeader.replace(/:\d+$/, ''),
    headers: Object.assign({}, req.headers),
    raw_headers: [],
    body,
    body_length: bodyBuf.length,
    remote_port: req.socket.remotePort,
    arrived: ++steps,
  };
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) rec.raw_headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  const type = (req.headers['content-type'] || '').toLowerCase();
  if (type.startsWith('application/x-www-form-urlencoded')) rec.form = pairs(new URLSearchParams(body));
  if (type.startsWith('application/json')) {
    try {
      rec.json = JSON.parse(body);
    } catch (e) {
      rec.json_error = String(e);
    }
  }
  const cookies = parseCookies(req.headers.cookie);
  rec.cookies = cookies.map;
  rec.cookie_pairs = cookies.list;
  return rec;
}

function matches(route, rec) {
  if (route.scheme && route.scheme !== rec.scheme) return false;
  if (route.host && route.host !== rec.host) return false;
  const m = (route.method || '*').toUpperCase();
  if (m !== '*' && m !== rec.method && !(m === 'GET' && rec.method === 'HEAD')) return false;
  const p = route.path || '/';
  return p.endsWith('*') ? rec.path.startsWith(p.slice(0, -1)) : rec.path === p;
}

function headerList(headers) {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [String(k), v]);
  return Object.entries(headers);
}

function answer(route, rec, req, res) {
  if (route.close) {
    req.socket.destroy();
    return;
  }
  let bodyBuf;
  const hdrs = headerList(route.headers);
  const named = (n) => hdrs.some(([k]) => k.toLowerCase() === n);
  if (route.echo) {
    bodyBuf = Buffer.from(JSON.stringify(rec));
    if (!named('content-type')) hdrs.push(['Content-Type', 'application/json']);
  } else if (route.json !== undefined) {
    bodyBuf = Buffer.from(JSON.stringify(route.json));
    if (!named('content-type')) hdrs.push(['Content-Type', 'application/json']);
  } else if (route.body_base64 !== undefined) {
    bodyBuf = Buffer.from(route.body_base64, 'base64');
  } else {
    bodyBuf = Buffer.from(route.body === undefined ? '' : String(route.body));
    if (!named('content-type')) hdrs.push(['Content-Type', 'text/plain; charset=utf-8']);
  }
  if (route.redirect) hdrs.push(['Location', route.redirect]);
  const status = route.status || (route.redirect ? 302 : 200);
  for (const [k, v] of hdrs) res.setHeader(k, Array.isArray(v) ? v.map(String) : String(v));
  if (route.set_cookies && route.set_cookies.length) res.setHeader('Set-Cookie', route.set_cookies.map(String));
  res.setHeader('Content-Length', bodyBuf.length);
  res.writeHead(status);
  res.end(req.method === 'HEAD' ? undefined : bodyBuf);
  rec.answered = ++steps;
}

function handle(scheme) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('error', () => {});
    res.on('error', () => {});
    req.on('end', () => {
      const rec = makeRecord(req, scheme, Buffer.concat(chunks));
      records.push(rec);
      let route = null;
      for (let i = routes.length - 1; i >= 0; --i) {
        if (matches(routes[i], rec)) {
          route = routes[i];
          break;
        }
      }
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('no route');
        rec.answered = ++steps;
        return;
      }
      if (route.times !== undefined && --route.times <= 0) routes = routes.filter((r) => r !== route);
      if (route.notify) emit('request', rec);
      const go = () => {
        if (!req.socket.destroyed) answer(route, rec, req, res);
      };
      if (route.hold) return;
      if (route.gather > 0) {
        route.gathered = (route.gathered || []).concat([go]);
        if (route.gathered.length >= route.gather) {
          const all = route.gathered;
          route.gathered = [];
          all.forEach((f) => f());
        }
      } else if (route.delay_ms > 0) setTimeout(go, route.delay_ms);
      else go();
    });
  };
}

commands({
  route: async (cmd) => {
    const route = Object.assign({}, cmd);
    delete route.cmd;
    delete route.id;
    route.route_id = nextRouteId++;
    routes.push(route);
    return { ok: true, route: route.route_id };
  },
  clear_routes: async () => {
    routes = [];
    return { ok: true };
  },
  requests: async (cmd) => ({
    requests: cmd.path === undefined ? records : records.filter((r) => r.path === cmd.path),
  }),
  clear_requests: async () => {
    records = [];
    return { ok: true };
  },
});

const secure = https.createServer(tlsOptions({ cert: argValue('--cert'), key: argValue('--key') }), handle('https'));
const plain = http.createServer(handle('http'));
for (const server of [secure, plain]) {
  // A client that gives up or fails its handshake must not end the peer.
  server.on('clientError', (err, socket) => socket.destroy());
  server.on('tlsClientError', () => {});
}

let listening = 0;
function announce() {
  if (++listening < 2) return;
  const httpsPort = secure.address().port;
  ready({ port: httpsPort, https_port: httpsPort, http_port: plain.address().port });
}
secure.listen(0, '127.0.0.1', announce);
plain.listen(0, '127.0.0.1', announce);
