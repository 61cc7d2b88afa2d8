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

module.exports = { emit, ready, commands, tlsOptions, clientsOf };
