'use strict';
// A real socket.io server for the tests, in either engine protocol: `--eio 3`
// runs the npm server socket.io@2, `--eio 4` socket.io@4. One TLS port on
// 127.0.0.1 (test CA certificate from PEER_CERT/PEER_KEY, or --cert/--key),
// path "/socket.io/". Broker peers build on createSocketIoPeer() and answer
// events through the hooks.
//
// Options: --eio 3|4 (default 4), --ping-interval <ms>, --ping-timeout <ms>
// (default: the server's own).
//
// Ready line: {"event":"ready","port":<wss>,"eio":3|4}
//
// Events:
//   {"event":"connection","client":n,"eio":3|4,"path":"/socket.io/?EIO=4&transport=websocket",
//    "query":{...},"headers":{lower-case name: value}}
//        a client connected to the default namespace (in protocol 4: after its "40")
//   {"event":"packet_in","client":n,"type":"ping"|"pong"|"message"|...,"text":"<whole frame>"}
//        or with "base64":"<data after the engine's packet type>" for a binary frame
//   {"event":"packet_out",...}  the same for what the server sends
//   {"event":"sio_event","client":n,"name":"...","args":[...]}
//        a socket.io event; a binary argument is written as {"base64":"..."}
//   {"event":"disconnect","client":n,"reason":"..."}
//
// Commands (JSON lines on stdin; with an "id" the reply comes back):
//   {"cmd":"emit","name":"x","args":[...],"attachments":["<base64>",...]}
//        socket.io emit of the event with the args, then each attachment as a
//        binary argument; to every client, or to one with "client":n; reply {"sent":count}
//   {"cmd":"close"}     socket.io disconnect by the server ("41", then the socket closes)
//   {"cmd":"drop"}      ends the TCP connection with no frame at all
//   {"cmd":"clients"}   reply {"count":n,"ids":[...]}
//   {"cmd":"record","frames":true}   whether packet_in / packet_out events are printed
const https = require('https');
const { emit, ready, commands, tlsOptions, clientsOf, argValue } = require('./lib/peer');

// Buffers as {"base64": ...}, everything else as JSON has it.
function reportable(value) {
  if (Buffer.isBuffer(value) || value instanceof ArrayBuffer) return { base64: Buffer.from(value).toString('base64') };
  if (Array.isArray(value)) return value.map(reportable);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = reportable(v);
    return out;
  }
  return value;
}

const ENGINE_TYPES = { open: 0, close: 1, ping: 2, pong: 3, message: 4, upgrade: 5, noop: 6 };

function packetReport(client, packet) {
  const out = { client: client.id, type: packet.type };
  if (Buffer.isBuffer(packet.data) || packet.data instanceof ArrayBuffer) {
    out.base64 = Buffer.from(packet.data).toString('base64');
  } else {
    out.text = String(ENGINE_TYPES[packet.type]) + (packet.data === undefined ? '' : String(packet.data));
  }
  return out;
}

function createServer(eio, httpServer, options) {
  const serverOptions = { path: '/socket.io', serveClient: false, transports: ['websocket'] };
  if (options.pingInterval !== undefined) serverOptions.pingInterval = options.pingInterval;
  if (options.pingTimeout !== undefined) serverOptions.pingTimeout = options.pingTimeout;
  if (eio === 3) return require('socket.io-v2')(httpServer, Object.assign({ cookie: false }, serverOptions));
  const { Server } = require('socket.io-v4');
  return new Server(httpServer, serverOptions);
}

// hooks:
//   onConnection(client)                 after the "connection" event
//   onEvent(client, name, args)          return true when handled (no "sio_event" line)
//   onDisconnect(client, reason)
// A client is { id, socket } (socket: the socket.io server socket).
function createSocketIoPeer(hooks = {}, options = {}) {
  const eio = options.eio === 3 ? 3 : 4;
  const clients = new Map();
  let nextId = 1;
  let recordFrames = true;
  const httpServer = https.createServer(tlsOptions({ cert: options.cert, key: options.key }), (req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('socket.io only');
  });
  const io = createServer(eio, httpServer, options);

  io.on('connection', (socket) => {
    const client = { id: nextId++, socket };
    clients.set(client.id, client);
    const req = socket.request;
    socket.conn.on('packet', (p) => { if (recordFrames) emit('packet_in', packetReport(client, p)); });
    socket.conn.on('packetCreate', (p) => { if (recordFrames) emit('packet_out', packetReport(client, p)); });
    // Every incoming event, before any handler (socket.io@2 has no onAny).
    socket.use((packet, next) => {
      const [name, ...args] = packet;
      if (!(hooks.onEvent && hooks.onEvent(client, name, args)))
        emit('sio_event', { client: client.id, name, args: reportable(args) });
      next();
    });
    socket.on('disconnect', (reason) => {
      clients.delete(client.id);
      emit('disconnect', { client: client.id, reason: String(reason) });
      if (hooks.onDisconnect) hooks.onDisconnect(client, String(reason));
    });
    emit('connection', { client: client.id, eio, path: req.url, query: socket.handshake.query, headers: req.headers });
    if (hooks.onConnection) hooks.onConnection(client);
  });

  const targets = (cmd) => clientsOf(clients, cmd);

  const handlers = {
    emit: async (cmd) => {
      const args = (cmd.args || []).concat((cmd.attachments || []).map((b) => Buffer.from(b, 'base64')));
      const list = targets(cmd);
      for (const c of list) c.socket.emit(cmd.name, ...args);
      return { sent: list.length };
    },
    close: async (cmd) => {
      const list = targets(cmd);
      for (const c of list) c.socket.disconnect(true);
      return { closed: list.length };
    },
    drop: async (cmd) => {
      const list = targets(cmd);
      // The WebSocket under the engine's transport: no close frame, no "41".
      for (const c of list) c.socket.conn.transport.socket.terminate();
      return { dropped: list.length };
    },
    clients: async () => ({ count: clients.size, ids: [...clients.keys()] }),
    record: async (cmd) => {
      recordFrames = cmd.frames !== false;
      return { ok: true };
    },
  };

  async function listen() {
    await new Promise((resolve, reject) => {
      httpServer.once('error', reject);
      httpServer.listen(0, '127.0.0.1', resolve);
    });
    return { port: httpServer.address().port, eio };
  }

  return { eio, io, clients, handlers, listen };
}

module.exports = { createSocketIoPeer };

if (require.main === module) {
  const number = (name) => (argValue(name) === undefined ? undefined : Number(argValue(name)));
  const peer = createSocketIoPeer({}, {
    eio: number('--eio'),
    pingInterval: number('--ping-interval'),
    pingTimeout: number('--ping-timeout'),
    cert: argValue('--cert'),
    key: argValue('--key'),
  });
  commands(peer.handlers);
  peer.listen().then((ports) => ready(ports), (e) => {
    process.stderr.write(String(e && e.stack || e) + '\n');
    process.exit(1);
  });
}
