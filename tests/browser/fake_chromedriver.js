'use strict';
// A stand-in for chromedriver that misbehaves on purpose, for the roads the
// real driver cannot be made to take on this machine. Loopback only.
// Started through a small shell wrapper written by the test, with the
// driver's own arguments (--port=0). Its process id goes to the file named by
// FAKE_DRIVER_PIDFILE; FAKE_DRIVER_MODE picks the behaviour:
//   version  listens and refuses every new session the way chromedriver does
//            when the browser's version does not match
//   refuse   listens and refuses every new session for another reason
//   silent   never says on which port it listens
//   exit     ends at once with an error
//   hang     listens and never answers a new session
// FAKE_DRIVER_ENVFILE names a file for its environment (JSON),
// FAKE_DRIVER_SESSIONFILE one for the body of a new-session request (the
// capabilities asked for), and FAKE_DRIVER_PORTFILE one for its port once it
// listens.
const fs = require('fs');
const http = require('http');

const mode = process.env.FAKE_DRIVER_MODE || 'version';
if (process.env.FAKE_DRIVER_PIDFILE) fs.writeFileSync(process.env.FAKE_DRIVER_PIDFILE, String(process.pid));
if (process.env.FAKE_DRIVER_ENVFILE) fs.writeFileSync(process.env.FAKE_DRIVER_ENVFILE, JSON.stringify(process.env));

if (mode === 'exit') {
  process.stderr.write('fake driver: cannot start\n');
  process.exit(3);
}

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (req.method === 'POST' && req.url === '/session') {
      if (process.env.FAKE_DRIVER_SESSIONFILE) fs.writeFileSync(process.env.FAKE_DRIVER_SESSIONFILE, Buffer.concat(chunks));
      if (mode === 'hang') return;
      const message = mode === 'version'
        ? 'session not created: This version of ChromeDriver only supports Chrome version 114\n' +
          'Current browser version is 120.0.6099.109 with binary path /usr/bin/chromium'
        : 'session not created: Chrome failed to start: exited abnormally.';
      reply(res, 500, { value: { error: 'session not created', message, stacktrace: '' } });
      return;
    }
    reply(res, 404, { value: { error: 'unknown command', message: 'unknown command: ' + req.url, stacktrace: '' } });
  });
});

server.listen(0, '127.0.0.1', () => {
  if (process.env.FAKE_DRIVER_PORTFILE) fs.writeFileSync(process.env.FAKE_DRIVER_PORTFILE, String(server.address().port));
  process.stdout.write('Starting ChromeDriver 114.0.5735.90 on port 0\n');
  if (mode !== 'silent') process.stdout.write(`ChromeDriver was started successfully on port ${server.address().port}.\n`);
});
// Keep running until killed, as a driver does.
setInterval(() => {}, 1 << 30);
