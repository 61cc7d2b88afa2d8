'use strict';
// Shared plumbing of the scripted peers: JSON lines on stdout (events and
// replies), JSON commands on stdin, TLS material from the test CA, and a
// clean exit when the test closes stdin. Loopback only.
const fs = require('fs');
const readline = require('readline');

function emit(event, fields = {}) {
  process.stdout.write(JSON.stringify(Object.assign({ event }, fields)) + '\n');
}

function ready(fields) {
  emit('ready', fields);
}

// handlers: { commandName: async (cmd) => reply }
function commands(handlers) {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', async (line) => {
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      emit('bad_command', { line });
      return;
    }
    const h = handlers[cmd.cmd];
    let reply;
    try {
      reply = h ? await h(cmd) : { error: 'unknown command ' + cmd.cmd };
    } catch (e) {
      reply = { error: String(e && e.stack || e) };
    }
    if (cmd.id !== undefined) {
      process.stdout.write(JSON.stringify({ id: cmd.id, reply: reply === undefined ? null : reply }) + '\n');
    }
  });
  rl.on('close', () => process.exit(0));
}

// The value after the command-line argument `name`, else fallback.
function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// CLOCK_MONOTONIC in whole microseconds, as the clients' tests read it.
function nowUs() {
  return Number(process.hrtime.bigint() / 1000n);
}

// The cookies of a Cookie header, by name.
function parseCookies(header) {
  const out = {};
  if (!header) return out;
  for (const part of header.split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

// The commands of a WebSocket peer over its clients ({id, ws} by id) that
// push a frame with broadcast(frame, only), close, drop and list them.
function socketClientCommands(clients, broadcast) {
  return {
    push: async (cmd) => ({ sent: broadcast(cmd.text !== undefined ? cmd.text : cmd.frame, cmd.client) }),
    close: async (cmd) => {
      let n = 0;
      for (const c of clients.values()) {
        if (cmd.client !== undefined && c.id !== cmd.client) continue;
        if (cmd.code === undefined) c.ws.close();
        else c.ws.close(cmd.code, cmd.reason);
        n++;
      }
      return { closed: n };
    },
    drop: async (cmd) => {
      let n = 0;
      for (const c of clients.values()) {
        if (cmd.client !== undefined && c.id !== cmd.client) continue;
        c.ws.terminate();
        n++;
      }
      return { dropped: n };
    },
    clients: async () => ({ count: clients.size, ids: [...clients.keys()] }),
  };
}

// The commands of a trade desk whose orders ({held, pnl}) stand in
// desk.list: desk_outcomes queues the outcomes of the next orders, and
// desk_close closes every held order with the command's pnl (else the
// desk's own), handing each to onClose.
function heldDeskCommands(desk, onClose = () => {}) {
  return {
    desk_outcomes: async (cmd) => {
      desk.outcomes.push(...(cmd.outcomes || []));
      return { queued: desk.outcomes.length };
    },
    desk_close: async (cmd) => {
      let closed = 0;
      for (const order of desk.list) {
        if (!order.held) continue;
        order.held = false;
        order.pnl = cmd.pnl === undefined ? desk.pnl : cmd.pnl;
        onClose(order);
        closed++;
      }
      return { closed };
    },
  };
}

function tlsOptions(overrides = {}) {
  const cert = overrides.cert || process.env.PEER_CERT;
  const key = overrides.key || process.env.PEER_KEY;
  return { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
}

// The clients a command acts on: the one named by its "client", else all.
function clientsOf(clients, cmd) {
  if (cmd.client === undefined) return [...clients.values()];
  const c = clients.get(cmd.client);
  return c ? [c] : [];
}

module.exports = {
  emit, ready, commands, tlsOptions, clientsOf, argValue, nowUs, parseCookies, socketClientCommands,
  heldDeskCommands,
};
