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

// Answers a test makes unreadable on purpose, as a broken broker or network
// would send them. A rule {key, field, raw, times} turns the next answer(s)
// to `key` (a path, a message type) into the JSON text of the answer with
// every value under `field` replaced by the raw text `raw`; without a field
// the whole answer is `raw`. `raw` need not be JSON (NaN, 1e400, a 1 MB
// string, 100,000 nested lists).
function tamperRules() {
  const rules = [];
  return {
    add(key, cmd) {
      rules.push({ key, field: cmd.field, raw: String(cmd.raw), times: cmd.times ?? 1 });
    },
    // The rule for the next answer to key (counted off), or null.
    take(key) {
      const i = rules.findIndex((r) => r.key === key);
      if (i < 0) return null;
      const rule = rules[i];
      rule.times -= 1;
      if (rule.times <= 0) rules.splice(i, 1);
      return rule;
    },
  };
}

// Requests a test holds unanswered until it lets them go, as a slow or
// stalled broker would. A rule {key, times} holds the next `times` requests
// to `key` (a path, a message type).
function heldRequests() {
  const rules = [];
  let held = [];  // {key, item}, oldest first
  return {
    add(key, times) {
      rules.push({ key, times: times || 1 });
    },
    // Whether the next request to key is held (the rule counted off): it is
    // then kept as `item`, and what is returned is how many requests to key
    // are held now; 0 when it is not held.
    hold(key, item) {
      const i = rules.findIndex((r) => r.key === key);
      if (i < 0) return 0;
      rules[i].times -= 1;
      if (rules[i].times <= 0) rules.splice(i, 1);
      held.push({ key, item });
      return held.filter((h) => h.key === key).length;
    },
    // Takes out every request to key held so far, oldest first.
    release(key) {
      const now = held.filter((h) => h.key === key).map((h) => h.item);
      held = held.filter((h) => h.key !== key);
      return now;
    },
  };
}

// The JSON text of body with the value at the dotted path `field` replaced
// by `raw` (a list on the way is walked through: each element takes the rest
// of the path; a member that is missing is left missing). No field: raw.
function tamperText(body, field, raw) {
  if (!field) return raw;
  const mark = '@@tampered-value@@';
  const keys = field.split('.');
  const walk = (value, i) => {
    if (Array.isArray(value)) return value.map((item) => walk(item, i));
    if (value === null || typeof value !== 'object' || !Object.prototype.hasOwnProperty.call(value, keys[i])) {
      return value;
    }
    const out = Object.assign({}, value);
    out[keys[i]] = i === keys.length - 1 ? mark : walk(value[keys[i]], i + 1);
    return out;
  };
  return JSON.stringify(walk(body, 0)).split(JSON.stringify(mark)).join(raw);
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
  heldDeskCommands, heldRequests, tamperRules, tamperText,
};
