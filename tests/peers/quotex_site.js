'use strict';
// A scripted Quotex web site for the browser login tests: the sign-in page
// with its two forms (sign-up first, sign-in second), the move to the trading
// page after a good sign-in, cookies on the site's domains, a trading page
// whose script opens WebSockets and sends the authorization frame on one of
// them, and the account settings page. HTTPS with the test CA's server
// certificate (localhost, pexaron.test and *.pexaron.test); the browser
// reaches the pexaron.test names through its host-resolver rules. Loopback
// only.
//
// Ready line: {"event":"ready","port":<pages>,"wss_port":<sockets>,"ws_port":<plain sockets>}
//
// Commands (JSON lines on stdin; with an "id" the reply comes back):
//   {"cmd":"configure", ...}   sets any of (defaults in brackets):
//       email, password        the account ["trader@example.com", "right-password"]
//       on_submit              what a sign-in does: "accept" (good credentials move
//                              on, others are refused), "stay" (every submit shows
//                              the sign-in page again, no message) ["accept"]
//       refusal                how a refused password shows: "same" (the sign-in
//                              address again, with the message) or "moved" (another
//                              address with the message) ["same"]
//       trade_host             host the sign-in moves to ["trade.pexaron.test"]
//       sockets                WebSocket addresses the trading page opens, in order;
//                              "{wss}" becomes the socket port
//                              [["wss://ws.pexaron.test:{wss}/socket.io/?EIO=3&transport=websocket"]]
//       auth_socket            index of the socket that sends the authorization frame,
//                              once every socket is open; -1: none sends it [last]
//       session                the session in that frame ["S3ss10n"]
//       laravel_session, recaptcha   values of those cookies ["L4r4v3l", "R3c4p"]
//       settings               the object of "window.settings = ...;" on /en/settings, which
//                              names the account's currency as the broker's page does
//   {"cmd":"signins"}          reply {"count": n, "good": n}: sign-in form submissions
//   {"cmd":"pages"}            reply {"pages": [[host, path], ...]}: pages served
// Events: {"event":"signin","good":bool}, and the socket events of ws_peer.js.
const https = require('https');
const querystring = require('querystring');
const { emit, ready, commands, tlsOptions } = require('./lib/peer');
const { createWsPeer } = require('./ws_peer');

const config = {
  email: 'trader@example.com',
  password: 'right-password',
  on_submit: 'accept',
  refusal: 'same',
  trade_host: 'trade.pexaron.test',
  sockets: ['wss://ws.pexaron.test:{wss}/socket.io/?EIO=3&transport=websocket'],
  auth_socket: null,
  session: 'S3ss10n',
  laravel_session: 'L4r4v3l',
  recaptcha: 'R3c4p',
  settings: { user_id: 4242, email: 'trader@example.com', currency: 'USD' },
};
let signins = 0;
let goodSignins = 0;
const pages = [];

const ws = createWsPeer();

function html(res, status, body, headers = {}) {
  const text = '<!doctype html><html><head><meta charset="utf-8"></head><body>' + body + '</body></html>';
  res.writeHead(status, Object.assign({ 'Content-Type': 'text/html; charset=utf-8',
                                        'Content-Length': Buffer.byteLength(text) }, headers));
  res.end(text);
}

function form(id) {
  return `<form id="${id}" action="/en/sign-in/" method="post">` +
    '<input name="email" type="email"><input name="password" type="password">' +
    '<button class="modal-sign__block-button" type="submit">Go</button></form>';
}

function signInPage(res, message) {
  html(res, 200, '<h1>Quotex</h1>' + form('sign-up') + form('sign-in') +
    (message ? `<div class="hint--danger">${message}</div>` : ''));
}

function tradePage(res, host) {
  const wssPort = ws.state.wssPort;
  const urls = config.sockets.map((u) => u.replace('{wss}', String(wssPort)));
  const auth = config.auth_socket === null ? urls.length - 1 : config.auth_socket;
  const frame = '42' + JSON.stringify(['authorization', { session: config.session, isDemo: 1, tournamentId: 0 }]);
  // The sockets open one after another, so the page creates them in order;
  // once the last is open, the authorization frame goes on its socket.
  const script = `
    var urls = ${JSON.stringify(urls)}, auth = ${auth}, frame = ${JSON.stringify(frame)}, sockets = [];
    function open(i) {
      if (i >= urls.length) {
        if (sockets[auth]) sockets[auth].send(frame);
        return;
      }
      var s = new WebSocket(urls[i]);
      sockets[i] = s;
      s.onopen = function () { s.send('40'); open(i + 1); };
      s.onerror = function () { sockets[i] = null; open(i + 1); };
    }
    open(0);`;
  const cookies = [
    `laravel_session=${config.laravel_session}; Domain=${host}; Path=/; Secure; HttpOnly`,
    `recaptcha-ca-e=${config.recaptcha}; Domain=${host}; Path=/; Secure`,
    'hostonly=H0st; Path=/; Secure',
  ];
  html(res, 200, '<h1>Trading</h1><script>' + script + '</script>', { 'Set-Cookie': cookies });
}

function hostOf(req) {
  return (req.headers.host || '').replace(/:\d+$/, '');
}

const server = https.createServer(tlsOptions(), (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const url = new URL(req.url, 'https://placeholder');
    const host = hostOf(req);
    pages.push([host, url.pathname]);
    const port = server.address().port;
    if (url.pathname === '/en/sign-in/' && req.method === 'POST') {
      signins++;
      const fields = querystring.parse(Buffer.concat(chunks).toString('utf8'));
      const good = fields.email === config.email && fields.password === config.password;
      if (good) goodSignins++;
      emit('signin', { good });
      if (config.on_submit === 'stay') return signInPage(res, '');
      if (good) {
        res.writeHead(302, {
          Location: `https://${config.trade_host}:${port}/en/trade`,
          'Set-Cookie': ['lang=en; Domain=pexaron.test; Path=/; Secure'],
          'Content-Length': 0,
        });
        return res.end();
      }
      if (config.refusal === 'moved') {
        res.writeHead(302, { Location: '/en/sign-in/failed', 'Content-Length': 0 });
        return res.end();
      }
      return signInPage(res, 'Invalid email or password');
    }
    if (url.pathname === '/en/sign-in/' || url.pathname === '/en/sign-in') return signInPage(res, '');
    if (url.pathname === '/en/sign-in/failed') return signInPage(res, 'Invalid email or password');
    if (url.pathname === '/en/trade') return tradePage(res, host);
    if (url.pathname === '/en/settings') {
      return html(res, 200, '<h1>Settings</h1><script>window.settings = ' + JSON.stringify(config.settings) +
        ';\nwindow.other = 1;</script>');
    }
    html(res, 404, 'no such page');
  });
});
server.on('tlsClientError', () => {});

const handlers = Object.assign({}, ws.handlers, {
  configure: async (cmd) => {
    for (const key of Object.keys(config)) if (cmd[key] !== undefined) config[key] = cmd[key];
    return { ok: true };
  },
  signins: async () => ({ count: signins, good: goodSignins }),
  pages: async () => ({ pages }),
});
commands(handlers);

Promise.all([
  ws.listen(),
  new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  }),
]).then(([sockets, port]) => {
  ws.state.wssPort = sockets.wss_port;
  ready({ port, wss_port: sockets.wss_port, ws_port: sockets.ws_port });
}, (e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
