'use strict';
// A scripted Olymp Trade broker for the tests: the HTTPS sign-in with a
// captcha token (/v3/user/login-by-password), the user values
// (/v1/user/values) and the WebSocket /otp, all on one TLS port of 127.0.0.1
// (test CA certificate from PEER_CERT/PEER_KEY, or --cert/--key). Point the
// settings "olymptrade/api_host" and "olymptrade/ws_host" at
// "127.0.0.1:<port>" (tests/support/olymptrade_peer.h does this).
//
// A WebSocket frame is a JSON array of event objects {"t","e","uuid","d"}; the
// broker writes its frames compactly (no blank after a colon). The handshake
// must carry the cookie "session" of a session the sign-in issued.
//
// Ready line: {"event":"ready","port":<port>}
//
// Events (one JSON line each on stdout):
//   {"event":"http","method":"POST","path":"/v1/user/values","query":{...},"headers":{lower-case},
//    "body":"...","json":{...}|null,"cookies":{...}}
//   {"event":"login","mode":"accept"|"refuse"|"no_cookie","email":"...","captcha":"..."|null,
//    "captcha_ok":bool,"session":"..."|null,"status":200}
//   {"event":"ws_connection","client":n,"path":"/otp","headers":{...},"session":"..."|null}
//   {"event":"refused","status":403,"path":"...","reason":"..."}
//   {"event":"ws_frame","client":n,"t_us":<µs>,"text":"<exact frame>","e":[event numbers],
//    "uuid":"..."|null}
//   {"event":"ws_close","client":n,"code":1000,"reason":"..."}
//   {"event":"desk_order","client":n,"order_id":..,"deal_id":..(the same),"uuid":"..","pair":..,"amount":..,"dir":..,
//    "duration":..,"group":..,"account_id":..,"outcome":<pnl>|"hold"|"refuse"|"silent",
//    "t_us":<frame received>,"reply_us":<answer handed to the socket>}
//
// Commands (JSON lines on stdin; a command with "id" gets {"id":..,"reply":..}):
//   {"cmd":"login","mode":"accept"|"refuse"|"no_cookie","session":"S","status":401,"body":{...},
//    "captcha":"token"|null,"fields":{"email":"email","password":"password","captcha":"g-recaptcha-response"},
//    "cookie":"session"}
//        how the sign-in answers. accept: 200 {"data":{...}} and Set-Cookie <cookie>=S (S or a
//        fresh "session-<n>"). refuse: the status and body. no_cookie: 200, no cookie. With
//        "captcha" set, a sign-in whose captcha field differs is refused with 403
//        {"message":"Captcha check failed"}. "fields" names the body members read under "data".
//   {"cmd":"sessions"}                    reply {"valid":[...]}
//   {"cmd":"add_session","session":"S"} / {"cmd":"invalidate","session":"S"}
//   {"cmd":"handshake","mode":"check"|"accept"}   check (default): only issued sessions open /otp
//   {"cmd":"refuse","status":403,"count":1}       refuses the next WebSocket handshake(s)
//   {"cmd":"user_values","status":200,"body":{...}|"text"}   the answer to /v1/user/values for a
//        valid session (default: data.ftt_pairs of the "pairs" command); other sessions get 401
//   {"cmd":"pairs","pairs":[{"id":"EURUSD","winperc":82},...]}
//   {"cmd":"accounts","accounts":[{"account_id":..,"group":"real","amount":..},...]}
//        the records of event 54 (the answer to [54] and to the balance request "balance")
//   {"cmd":"silent","events":[90,98]}      built-in answers to these request events are held back
//   {"cmd":"rule","when":23,"frames":[[{...}],"raw text"],"delay_ms":0,"times":null}
//        a request frame carrying event "when" is answered with these frames; each event object
//        without "uuid" gets the request's, and in a raw text frame every "{uuid}" is replaced by
//        it; rules come before the built-in answers
//   {"cmd":"clear_rules"}
//   {"cmd":"push","frame":[...]} or {"cmd":"push","text":"raw"}   to every client or "client":n
//   {"cmd":"close","code":4000,"reason":"bye"} / {"cmd":"drop"}    (close frame / no close frame)
//   {"cmd":"clients"}                      reply {"count":n,"ids":[...]}
//   {"cmd":"record","frames":true}         whether ws_frame events are printed
//   {"cmd":"desk","on":true,"first_id":5001,"pnl":8.5,"close_ms":0}
//        a trade desk answering digital orders (event 23): accepted with a deal record
//        {"id","pair","amount","dir","group","account_id","duration","time_open"}, then after
//        close_ms the closed deal (event 26, with "balance_change") and the accounts (event 54).
//        Outcomes are taken from "desk_outcomes" first, else "pnl".
//   {"cmd":"desk_outcomes","outcomes":[-10, 8.5, "hold", "refuse", "silent", "crowded"]}
//        "hold" keeps the deal open until "desk_close"; "refuse" answers {"err":[...]} with
//        "possible_amount_limit_exceeded"; "silent" never answers the order; "crowded" answers
//        in one frame of five events (a quote 1, a malformed subscription answer 4 without
//        "d", a last candle 2, the answer 23 and the accounts 54) and never closes the deal
//   {"cmd":"desk_close","pnl":8.5}         closes every held deal; reply {"closed":n}
//   a sell (event 27) of a held deal closes that deal with the "sell_pnl" of the "desk" command
//        (default its "pnl") and emits {"event":"desk_sell","client":n,"deal_id":..,"group":..,
//        "account_id":..}
//   {"cmd":"desk_orders"}                  reply {"orders":[...]}
//   {"cmd":"candles","candles":[{"t":..,"open":..,"high":..,"low":..,"close":..},...]}
//        the list of the candle answer (event 10) and of a subscription answer (event 4)
//   {"cmd":"quotes","interval_ms":1000,"price":1.5}  after a subscription, quotes of its pair
//        (event 1) every interval; 0 stops
//   {"cmd":"clock"}                        reply {"mono_us":..,"wall_us":..}
const https = require('https');
const querystring = require('querystring');
const { WebSocketServer } = require('ws');
const {
  emit, ready, commands, tlsOptions, argValue, nowUs, parseCookies, socketClientCommands, heldDeskCommands,
} = require('./lib/peer');

const state = {
  login: {
    mode: 'accept',
    captcha: null,
    fields: { email: 'email', password: 'password', captcha: 'g-recaptcha-response' },
    cookie: 'session',
  },
  sessions: new Set(),
  nextSession: 1,
  handshake: 'check',
  refuse: [],
  userValues: null,
  pairs: [{ id: 'EURUSD', winperc: 82 }, { id: 'GBPUSD', winperc: 85 }, { id: 'USDJPY', winperc: 70 }],
  accounts: [
    { account_id: 7001, group: 'real', amount: 1000, currency: 'USD' },
    { account_id: 7002, group: 'demo', amount: 10000, currency: 'USD' },
  ],
  silent: new Set(),
  rules: [],
  record: true,
  candles: [
    { t: 1714564740, open: 1.1, high: 1.3, low: 1.0, close: 1.2 },
    { t: 1714564741, open: 1.2, high: 1.4, low: 1.1, close: 1.3 },
  ],
  quotes: { interval: 1000, price: 1.5 },
  nextSub: 1,
  desk: { on: false, nextId: 5001, pnl: 8.5, sellPnl: null, closeMs: 0, outcomes: [], list: [] },
};

const clients = new Map();
let nextClient = 1;

function reply(res, status, body, extraHeaders = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, Object.assign({ 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    extraHeaders));
  res.end(text);
}

function issueSession(given) {
  const session = given || `session-${state.nextSession++}`;
  state.sessions.add(session);
  return session;
}

function handleLogin(res, json) {
  const rule = state.login;
  const data = json && typeof json === 'object' && json.data && typeof json.data === 'object' ? json.data : {};
  const email = data[rule.fields.email];
  const captcha = data[rule.fields.captcha] === undefined ? null : data[rule.fields.captcha];
  const captchaOk = rule.captcha === null || rule.captcha === undefined || captcha === rule.captcha;
  let mode = rule.mode || 'accept';
  if (!captchaOk) {
    emit('login', { mode: 'refuse', email, captcha, captcha_ok: false, session: null, status: 403 });
    return reply(res, 403, { message: 'Captcha check failed' });
  }
  if (mode === 'accept') {
    const session = issueSession(rule.session);
    emit('login', { mode, email, captcha, captcha_ok: true, session, status: 200 });
    return reply(res, 200, rule.body || { data: { email } },
      { 'Set-Cookie': `${rule.cookie}=${session}; Path=/; HttpOnly` });
  }
  if (mode === 'refuse') {
    const status = rule.status || 401;
    emit('login', { mode, email, captcha, captcha_ok: true, session: null, status });
    return reply(res, status, rule.body || { message: 'Email or password is incorrect' });
  }
  emit('login', { mode, email, captcha, captcha_ok: true, session: null, status: 200 });
  return reply(res, 200, rule.body || { data: {} });
}

function handleUserValues(res, cookies) {
  if (!cookies.session || !state.sessions.has(cookies.session)) {
    return reply(res, 401, { error: { code: 'unauthorized', message: 'Unauthorized' } });
  }
  if (state.userValues) return reply(res, state.userValues.status || 200, state.userValues.body);
  return reply(res, 200, { data: { ftt_pairs: state.pairs, accounts: state.accounts } });
}

function handleHttp(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const [path, query = ''] = req.url.split('?');
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch (e) {
      json = null;
    }
    const cookies = parseCookies(req.headers.cookie);
    emit('http', { method: req.method, path, query: Object.assign({}, querystring.parse(query)), headers: req.headers,
      body, json, cookies });
    if (req.method === 'POST' && path === '/v3/user/login-by-password') return handleLogin(res, json);
    if (req.method === 'POST' && path === '/v1/user/values') return handleUserValues(res, cookies);
    return reply(res, 404, { message: 'not found' });
  });
}

// ------------------------------------------------------------- WebSocket ---

function send(client, frame) {
  if (client.ws.readyState !== 1) return false;
  client.ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
  return true;
}

function broadcast(frame, only) {
  let sent = 0;
  for (const c of clients.values()) {
    if (only !== undefined && c.id !== only) continue;
    if (send(c, frame)) sent++;
  }
  return sent;
}

function event(e, uuid, fields) {
  const out = { t: 1, e };
  if (uuid !== undefined && uuid !== null) out.uuid = uuid;
  return Object.assign(out, fields);
}

function withUuid(frame, uuid) {
  if (typeof frame === 'string') return uuid === undefined ? frame : frame.split('{uuid}').join(String(uuid));
  if (!Array.isArray(frame)) return frame;
  return frame.map((ev) => (ev && typeof ev === 'object' && !('uuid' in ev) && uuid !== undefined
    ? Object.assign({ uuid }, ev) : ev));
}

function answerRules(client, ev) {
  let matched = false;
  for (const rule of state.rules) {
    if (rule.when !== ev.e) continue;
    if (rule.times !== null && rule.times !== undefined) {
      if (rule.times <= 0) continue;
      rule.times--;
    }
    matched = true;
    const frames = rule.frames.map((f) => withUuid(f, ev.uuid));
    const deliver = () => frames.forEach((f) => send(client, f));
    if (rule.delay_ms > 0) setTimeout(deliver, rule.delay_ms);
    else deliver();
  }
  return matched;
}

function closeDeal(client, order) {
  const deal = { id: order.deal_id, pair: order.pair, amount: order.amount, dir: order.dir,
    balance_change: order.pnl, status: order.pnl > 0 ? 'win' : 'loose' };
  const account = state.accounts.find((a) => a.account_id === order.account_id);
  if (account) account.amount = Math.round((account.amount + order.pnl) * 100) / 100;
  send(client, [event(26, undefined, { d: [deal] })]);
  send(client, [event(54, undefined, { d: state.accounts })]);
}

// A sell of a held deal closes it now.
function sellDeal(client, list) {
  const d = list.length > 0 && list[0] && typeof list[0] === 'object' ? list[0] : {};
  const order = state.desk.list.find((o) => o.deal_id === d.id && o.held);
  if (!order) return;
  order.held = false;
  order.pnl = state.desk.sellPnl === null ? state.desk.pnl : state.desk.sellPnl;
  emit('desk_sell', { client: client.id, deal_id: order.deal_id, group: d.group, account_id: d.account_id });
  closeDeal(client, order);
}

function answerOrder(client, ev, t_us) {
  const desk = state.desk;
  const d = Array.isArray(ev.d) && ev.d.length > 0 && ev.d[0] && typeof ev.d[0] === 'object' ? ev.d[0] : {};
  const outcome = desk.outcomes.length > 0 ? desk.outcomes.shift() : desk.pnl;
  const order = { deal_id: desk.nextId++, uuid: ev.uuid, pair: d.pair, amount: d.amount, dir: d.dir,
    duration: d.duration, group: d.group, account_id: d.account_id, outcome,
    held: outcome === 'hold', pnl: typeof outcome === 'number' ? outcome : null };
  desk.list.push(order);
  const report = (replyUs) => emit('desk_order', { client: client.id, order_id: order.deal_id,
    deal_id: order.deal_id, uuid: order.uuid, pair: order.pair, amount: order.amount, dir: order.dir,
    duration: order.duration, group: order.group, account_id: order.account_id, outcome, t_us, reply_us: replyUs });
  if (outcome === 'silent') {
    report(null);
    return;
  }
  if (outcome === 'refuse') {
    send(client, [event(23, ev.uuid, { err: [{ code: 'possible_amount_limit_exceeded',
      message: 'Amount exceeds the possible limit', possible_amount: 5000 }] })]);
    report(nowUs());
    return;
  }
  const record = { id: order.deal_id, pair: order.pair, amount: order.amount, dir: order.dir, group: order.group,
    account_id: order.account_id, duration: order.duration, time_open: Math.floor(Date.now() / 1000) };
  if (outcome === 'crowded') {
    // The answer in one frame with other events, a malformed one among them.
    send(client, [
      event(1, undefined, { d: [{ p: order.pair, q: 1.2345, t: Date.now() / 1000 }] }),
      event(4, ev.uuid, {}),
      event(2, undefined, { d: [{ p: order.pair, t: Math.floor(Date.now() / 1000), close: 1.2345 }] }),
      event(23, ev.uuid, { d: [record] }),
      event(54, undefined, { d: state.accounts }),
    ]);
    report(nowUs());
    return;
  }
  send(client, [event(23, ev.uuid, { d: [record] })]);
  report(nowUs());
  if (!order.held) {
    if (desk.closeMs > 0) setTimeout(() => closeDeal(client, order), desk.closeMs);
    else closeDeal(client, order);
  }
}

function startQuotes(client, pair) {
  if (client.quoteTimer) clearInterval(client.quoteTimer);
  client.quoteTimer = null;
  if (!(state.quotes.interval > 0)) return;
  client.quoteTimer = setInterval(() => {
    send(client, [event(1, undefined, { d: [{ p: pair, q: state.quotes.price, t: Date.now() / 1000 }] })]);
  }, state.quotes.interval);
}

function builtIn(client, ev, t_us) {
  if (state.silent.has(ev.e)) return;
  const list = Array.isArray(ev.d) ? ev.d : [];
  switch (ev.e) {
    case 90:
      send(client, [event(90, ev.uuid, { ts: Date.now() / 1000 })]);
      return;
    case 98:
      if (list.length === 1 && list[0] === 54) {
        send(client, [event(54, ev.uuid, { d: state.accounts })]);
      } else if (list.includes(74) && list.includes(1054) && list.length === 5) {
        for (const e of [70, 73, 72]) send(client, [event(e, ev.uuid, { d: [{ n: e }] })]);
        send(client, [event(74, ev.uuid, { d: state.pairs.map((p) => ({ id: p.id })) })]);
        send(client, [event(1054, ev.uuid, { d: [{ id: 'extra' }] })]);
      }
      return;
    case 23:
      if (state.desk.on) answerOrder(client, ev, t_us);
      return;
    case 27:
      if (state.desk.on) sellDeal(client, list);
      return;
    case 10: {
      const d = list.length > 0 && list[0] && typeof list[0] === 'object' ? list[0] : {};
      send(client, [event(10, ev.uuid, { d: [{ p: d.pair, candles: state.candles }] })]);
      return;
    }
    case 8: {
      const d = list.length > 0 && list[0] && typeof list[0] === 'object' ? list[0] : {};
      send(client, [event(4, ev.uuid, { d: [{ p: d.pair, tf: 1, sub_uid: `sub-${state.nextSub++}`,
        candles: state.candles }] })]);
      startQuotes(client, d.pair);
      return;
    }
    default:
  }
}

function onFrame(client, data) {
  const t_us = nowUs();
  const text = data.toString('utf8');
  let parsed = null;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    parsed = null;
  }
  const events = Array.isArray(parsed) ? parsed.filter((ev) => ev && typeof ev === 'object') : [];
  if (state.record) {
    emit('ws_frame', { client: client.id, t_us, text, e: events.map((ev) => ev.e),
      uuid: events.length > 0 && typeof events[0].uuid === 'string' ? events[0].uuid : null });
  }
  for (const ev of events) {
    if (answerRules(client, ev)) continue;
    builtIn(client, ev, t_us);
  }
}

const server = https.createServer(tlsOptions({ cert: argValue('--cert'), key: argValue('--key') }), handleHttp);
server.keepAliveTimeout = 30000;
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });

function refuseUpgrade(socket, req, status, reason) {
  emit('refused', { status, path: req.url, reason });
  socket.end(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  const path = req.url.split('?')[0];
  if (path !== '/otp') return refuseUpgrade(socket, req, 404, 'no such path');
  if (state.refuse.length > 0) return refuseUpgrade(socket, req, state.refuse.shift(), 'scripted');
  const session = parseCookies(req.headers.cookie).session || null;
  if (state.handshake === 'check' && !(session && state.sessions.has(session))) {
    return refuseUpgrade(socket, req, 403, 'unknown session');
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const client = { id: nextClient++, ws, quoteTimer: null };
    clients.set(client.id, client);
    emit('ws_connection', { client: client.id, path: req.url, headers: req.headers, session });
    ws.on('message', (data) => onFrame(client, data));
    ws.on('close', (code, reason) => {
      if (client.quoteTimer) clearInterval(client.quoteTimer);
      clients.delete(client.id);
      emit('ws_close', { client: client.id, code, reason: reason.toString('utf8') });
    });
    ws.on('error', () => {});
  });
});

commands({
  login: async (cmd) => {
    const rule = { mode: cmd.mode || 'accept', session: cmd.session, status: cmd.status, body: cmd.body,
      captcha: cmd.captcha === undefined ? state.login.captcha : cmd.captcha,
      fields: Object.assign({}, state.login.fields, cmd.fields || {}), cookie: cmd.cookie || state.login.cookie };
    state.login = rule;
    return { ok: true };
  },
  sessions: async () => ({ valid: [...state.sessions] }),
  add_session: async (cmd) => {
    state.sessions.add(cmd.session);
    return { ok: true };
  },
  invalidate: async (cmd) => ({ removed: state.sessions.delete(cmd.session) }),
  handshake: async (cmd) => {
    state.handshake = cmd.mode || 'check';
    return { ok: true };
  },
  refuse: async (cmd) => {
    for (let i = 0; i < (cmd.count || 1); i++) state.refuse.push(cmd.status || 403);
    return { ok: true };
  },
  user_values: async (cmd) => {
    state.userValues = cmd.body === undefined ? null : { status: cmd.status, body: cmd.body };
    return { ok: true };
  },
  pairs: async (cmd) => {
    state.pairs = cmd.pairs || [];
    return { ok: true };
  },
  accounts: async (cmd) => {
    state.accounts = cmd.accounts || [];
    return { ok: true };
  },
  silent: async (cmd) => {
    state.silent = new Set(cmd.events || []);
    return { ok: true };
  },
  rule: async (cmd) => {
    state.rules.push({ when: cmd.when, frames: cmd.frames || [], delay_ms: cmd.delay_ms || 0,
      times: cmd.times === undefined ? null : cmd.times });
    return { rules: state.rules.length };
  },
  clear_rules: async () => {
    state.rules = [];
    return { ok: true };
  },
  ...socketClientCommands(clients, broadcast),
  record: async (cmd) => {
    state.record = cmd.frames !== false;
    return { ok: true };
  },
  desk: async (cmd) => {
    const desk = state.desk;
    desk.on = cmd.on !== false;
    if (cmd.first_id !== undefined) desk.nextId = cmd.first_id;
    if (cmd.pnl !== undefined) desk.pnl = cmd.pnl;
    if (cmd.close_ms !== undefined) desk.closeMs = cmd.close_ms;
    if (cmd.sell_pnl !== undefined) desk.sellPnl = cmd.sell_pnl;
    return { ok: true };
  },
  ...heldDeskCommands(state.desk, (order) => {
    for (const c of clients.values()) closeDeal(c, order);
  }),
  desk_orders: async () => ({
    orders: state.desk.list.map((o) => ({ deal_id: o.deal_id, uuid: o.uuid, pair: o.pair, amount: o.amount,
      dir: o.dir, duration: o.duration, group: o.group, account_id: o.account_id, held: o.held, pnl: o.pnl })),
  }),
  candles: async (cmd) => {
    state.candles = cmd.candles || [];
    return { ok: true };
  },
  quotes: async (cmd) => {
    if (cmd.interval_ms !== undefined) state.quotes.interval = cmd.interval_ms;
    if (cmd.price !== undefined) state.quotes.price = cmd.price;
    return { ok: true };
  },
  clock: async () => ({
    mono_us: nowUs(),
    wall_us: Math.round((performance.timeOrigin + performance.now()) * 1000),
  }),
});

server.listen(Number(argValue('--port') || 0), '127.0.0.1', () => {
  ready({ port: server.address().port });
});
