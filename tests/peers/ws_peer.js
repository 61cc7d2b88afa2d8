'use strict';
// A scriptable WebSocket server (npm ws) for the tests: one TLS port (test CA
// certificate from PEER_CERT/PEER_KEY, or --cert/--key) and one plain port,
// both on 127.0.0.1. Broker peers build on createWsPeer() and add their own
// message handling through the hooks.
//
// Ready line: {"event":"ready","port":<wss>,"wss_port":<wss>,"ws_port":<ws>}
//
// Events:
//   {"event":"connection","client":n,"secure":bool,"path":"/a?b=1","headers":{lower-case name: value},
//    "raw_headers":[[Name,value],...]}
//   {"event":"message","client":n,"binary":false,"text":"..."}  or  {"binary":true,"base64":"..."}
//   {"event":"ping","client":n,"base64":"..."}
//   {"event":"close","client":n,"code":1000,"reason":"..."}
//   {"event":"refused","status":403,"path":...,"headers":{...}}
//
// Commands (JSON lines on stdin; with an "id" the reply comes back):
//   {"cmd":"send","text":"..."} or {"cmd":"send","base64":"..."}   to every open client,
//        or to one with "client":n; reply {"sent":count}
//   {"cmd":"close","code":4000,"reason":"bye"}   close handshake; no code: an empty close frame
//   {"cmd":"drop"}                 ends the TCP connection with no close frame
//   {"cmd":"refuse","status":403,"count":1}   refuses the next handshake(s) with that status
//   {"cmd":"pongs","on":false}     whether connections made from now on answer pings
//   {"cmd":"pause"} / {"cmd":"resume"}   stop / restart reading from the clients
//   {"cmd":"echo","on":true}       send every message back to its client
//   {"cmd":"greet","text":"..."}   a text sent to each new client right after the handshake
//                                  (null: none)
//   {"cmd":"clients"}              reply {"count":n,"ids":[...]}
// Every command that acts on clients takes an optional "client".
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');
const { emit, ready, commands, tlsOptions, clientsOf, argValue } = require('./lib/peer');

// hooks:
//   onConnection(client, req)            after the "connection" event
//   onMessage(client, data, isBinary)    return true when handled (no echo, no event)
//   onClose(client, code, reason)
// A client is { id, ws, secure }.
function createWsPeer(hooks = {}, options = {}) {
  const clients = new Map();
  let nextId = 1;
  const state = { refuse: [], echo: false, greet: null, pongs: true };
  // ws has no per-connection switch for answering pings, so one server each way.
  const servers = {
    pong: new WebSocketServer({ noServer: true, perMessageDeflate: true, autoPong: true }),
    silent: new WebSocketServer({ noServer: true, perMessageDeflate: true, autoPong: false }),
  };

  function rawPairs(req) {
    const out = [];
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) out.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    return out;
  }

  function onConnection(ws, req, secure) {
    const client = { id: nextId++, ws, secure };
    clients.set(client.id, client);
    emit('connection', { client: client.id, secure, path: req.url, headers: req.headers, raw_headers: rawPairs(req) });
    ws.on('message', (data, isBinary) => {
      if (hooks.onMessage && hooks.onMessage(client, data, isBinary)) return;
      if (isBinary) emit('message', { client: client.id, binary: true, base64: Buffer.from(data).toString('base64') });
      else emit('message', { client: client.id, binary: false, text: data.toString('utf8') });
      if (state.echo) ws.send(data, { binary: isBinary });
    });
    ws.on('ping', (data) => emit('ping', { client: client.id, base64: Buffer.from(data).toString('base64') }));
    ws.on('close', (code, reason) => {
      clients.delete(client.id);
      emit('close', { client: client.id, code, reason: reason.toString('utf8') });
      if (hooks.onClose) hooks.onClose(client, code, reason.toString('utf8'));
    });
    ws.on('error', (e) => emit('client_error', { client: client.id, error: String(e && e.message || e) }));
    if (state.greet !== null) ws.send(state.greet);
    if (hooks.onConnection) hooks.onConnection(client, req);
  }

  function upgrade(secure) {
    return (req, socket, head) => {
      socket.on('error', () => {});
      if (state.refuse.length > 0) {
        const status = state.refuse.shift();
        emit('refused', { status, path: req.url, headers: req.headers });
        socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Refused'}\r\n` +
                   'Connection: close\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      const wss = state.pongs ? servers.pong : servers.silent;
      wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws, req, secure));
    };
  }

  function notWebSocket(req, res) {
    res.writeHead(426, { 'Content-Type': 'text/plain' });
    res.end('WebSocket only');
  }

  const tls = https.createServer(tlsOptions({ cert: options.cert, key: options.key }), notWebSocket);
  tls.on('upgrade', upgrade(true));
  const plain = http.createServer(notWebSocket);
  plain.on('upgrade', upgrade(false));

  const targets = (cmd) => clientsOf(clients, cmd);

  const handlers = {
    send: async (cmd) => {
      const data = cmd.base64 !== undefined ? Buffer.from(cmd.base64, 'base64') : cmd.text;
      const list = targets(cmd);
      for (const c of list) c.ws.send(data, { binary: cmd.base64 !== undefined });
      return { sent: list.length };
    },
    close: async (cmd) => {
      const list = targets(cmd);
      for (const c of list) {
        if (cmd.code === undefined) c.ws.close();
        else c.ws.close(cmd.code, cmd.reason);
      }
      return { closed: list.length };
    },
    drop: async (cmd) => {
      const list = targets(cmd);
      for (const c of list) c.ws.terminate();
      return { dropped: list.length };
    },
    refuse: async (cmd) => {
      for (let i = 0; i < (cmd.count || 1); i++) state.refuse.push(cmd.status || 403);
      return { ok: true };
    },
    pongs: async (cmd) => {
      state.pongs = !!cmd.on;
      return { ok: true };
    },
    pause: async (cmd) => {
      const list = targets(cmd);
      for (const c of list) c.ws.pause();
      return { paused: list.length };
    },
    resume: async (cmd) => {
      const list = targets(cmd);
      for (const c of list) c.ws.resume();
      return { resumed: list.length };
    },
    echo: async (cmd) => {
      state.echo = !!cmd.on;
      return { ok: true };
    },
    greet: async (cmd) => {
      state.greet = cmd.text === undefined ? null : cmd.text;
      return { ok: true };
    },
    clients: async () => ({ count: clients.size, ids: [...clients.keys()] }),
  };

  async function listen() {
    const on = (server) => new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    });
    const wssPort = await on(tls);
    const wsPort = await on(plain);
    return { port: wssPort, wss_port: wssPort, ws_port: wsPort };
  }

  return { clients, state, handlers, listen, servers: { tls, plain } };
}

module.exports = { createWsPeer };

if (require.main === module) {
  const peer = createWsPeer({}, { cert: argValue('--cert'), key: argValue('--key') });
  commands(peer.handlers);
  peer.listen().then((ports) => ready(ports), (e) => {
    process.stderr.write(String(e && e.stack || e) + '\n');
    process.exit(1);
  });
}
