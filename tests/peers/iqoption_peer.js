'use strict';
// A scripted IQ Option broker for the tests: HTTPS login, two-factor
// verification, logout and API paths, and the WebSocket /echo/websocket, all on
// one TLS port of 127.0.0.1 (test CA certificate from PEER_CERT/PEER_KEY, or
// --cert/--key). Point the settings "iqoption/host", "iqoption/auth_host" and
// "iqoption/events_host" at "127.0.0.1:<port>" (tests/support/iqoption_peer.h
// does this).
//
// Ready line: {"event":"ready","port":<port>}
//
// Events (one JSON line each on stdout):
//   {"event":"http","method":"POST","path":"/api/v2/login","query":{...},"headers":{lower-case},
//    "body":"...","form":{...}|null,"json":{...}|null,"cookies":{...}}
//   {"event":"login","mode":"accept","identifier":"...","token":..., "ssid":"..."|null,"status":200}
//   {"event":"logout","ssid":"..."|null,"held":true|false}
//   {"event":"twofa","ok":true|false}
//   {"event":"ws_connection","client":n,"path":"/echo/websocket","headers":{...}}
//   {"event":"ws_frame","client":n,"t_us":<receive time, microseconds, process.hrtime>,
//    "text":"<exact frame>","name":"sendMessage","inner":"get-balances"|null,"request_id":...}
//   {"event":"authenticate","client":n,"ssid":"...","accepted":true|false|null}
//   {"event":"heartbeat_answer","client":n,"heartbeatTime":...,"userTime":...}
//   {"event":"ws_close","client":n,"code":1000,"reason":"..."}
//   {"event":"refused","status":403,"path":"..."}
//
// Commands (JSON lines on stdin; a command with "id" gets {"id":..,"reply":..}):
//   {"cmd":"login","mode":"accept"|"refuse"|"no_cookie"|"twofa","ssid":"S","status":401,
//    "body":{...}|"text","once":false,"delay_ms":0}
//        how /api/v2/login answers. accept: 200, Set-Cookie ssid (S or a fresh "ssid-<n>"),
//        the session becomes valid. refuse: the status (401) and body. no_cookie: 200 and the
//        body, no cookie. twofa: without the verified token in the form: 200
//        {"code":"verify","method":"sms","token":<pending>} and no cookie; with it: as accept.
//        "once": true queues this answer for the next login only; "delay_ms" holds the answer back;
//        "hold": true holds it until "release_logins", announcing each login held so by
//        {"event":"login_held","count":<logins held now>}.
//   {"cmd":"release_logins"}    answers every held login as its rule says; reply {"released":n}
//   {"cmd":"twofa","code":"123456","token":"2fa-pending","verified_token":"2fa-verified"}
//        /api/v2/verify/2fa with {"token": pending, "code": code} answers 200
//        {"code":"success","token": verified_token}; anything else 401 {"code":"invalid_code"}.
//   {"cmd":"auth","mode":"check"|"accept"|"refuse"|"silent"}
//        "authenticate": check (default) accepts the sessions the login issued and not logged
//        out; silent answers nothing.
//   {"cmd":"sessions"}                       reply {"valid":[ssid,...]}
//   {"cmd":"add_ssid","ssid":"S"} / {"cmd":"invalidate","ssid":"S"}
//   {"cmd":"logout_invalidates","on":true}   whether a logout ends the session in its cookie
//   {"cmd":"logout","hold":true}   whether /api/v1.0/logout is left unanswered (event "logout" with
//        "held":true) until "release_logouts"; a held logout ends its session once answered
//   {"cmd":"release_logouts"}   answers every held logout; reply {"released":n}
//   {"cmd":"logouts"}           reply {"ssids":[ssid|null,...]}: the session cookie of every logout
//        received so far, in order
//   {"cmd":"profile","msg":{...}|false,"silent":false}   the "profile" answer to get-profile
//   {"cmd":"balances","msg":[{"id":11,"type":1,...},...],"silent":false}  answer to get-balances
//   {"cmd":"timesync","interval_ms":200,"ms":null}   pushes {"name":"timeSync","msg":ms} to every
//        client (ms null: the clock); interval 0 stops; "once":true pushes one now
//   {"cmd":"heartbeat","time":123,"interval_ms":0}    pushes {"name":"heartbeat","msg":time} now
//        (with interval_ms > 0: periodically, time = the clock)
//   {"cmd":"rule","when":"get-order","envelope":"sendMessage","frames":[{...}],"delay_ms":0,
//    "times":null,"pass":false}
//        when a frame arrives whose key is "when" (the inner msg.name of sendMessage,
//        subscribeMessage and unsubscribeMessage, else the envelope name), optionally only
//        under that envelope name, answer with the frames, each given the incoming
//        request_id unless it has one (a frame given as raw text is sent as it is, with
//        "{{request_id}}" replaced by the incoming request_id in JSON); rules come before the
//        built-in answers and the desk; "pass": true lets the frame go on to them after the
//        rule's frames (sent at once); "times" limits how often; reply {"rule":n}
//   {"cmd":"clear_rules"}
//   {"cmd":"push","frame":{...}} or {"cmd":"push","text":"raw text"}   to every client or
//        "client":n; reply {"sent":count}
//   {"cmd":"push_binary","base64":"..."}        a binary frame of those bytes, likewise
//   {"cmd":"close","code":4000,"reason":"bye"}   close handshake (no code: an empty close frame)
//   {"cmd":"drop"}                               ends TCP without a close frame
//   {"cmd":"refuse","status":403,"count":1}      refuses the next WebSocket handshake(s)
//   {"cmd":"handshakes","hold":true}   hold: every WebSocket handshake from now on waits unanswered
//        (announced by {"event":"handshake_held","count":<held now>}); hold false: handshakes are
//        answered again, the held ones among them (those whose client still waits); reply
//        {"released":n}
//   {"cmd":"clients"}                            reply {"count":n,"ids":[...]}
//   {"cmd":"http_rule","method":"POST","path":"/api/billing/buyback","status":200,
//    "body":{...}|"text","set_cookies":["a=b"]}  answer of any other HTTPS path (default 404)
//   {"cmd":"record","frames":true}               whether ws_frame events are printed
//   {"cmd":"desk","on":true,"first_id":70001,"pnl":8.5,"digital_frames":["placed",...]}
//        a trade desk that answers orders by itself (after the rules, which still win):
//        "binary-options.open-option" gets {"name":"option","msg":{"id":<next order id>}};
//        "get-order" for one of its orders gets {"name":"order","status":2000,
//        "msg":{"id":..,"position_id":<order id + 1000000>,"status":"open"}}; "get-history-positions"
//        for one of its positions gets {"name":"history-positions","msg":{"positions":[...]}} with
//        {"external_id":<position id>,"pnl_realized":<pnl>} once the position is closed (no entry
//        while it is held open). A new order takes the next outcome queued by "desk_outcomes",
//        else "pnl". Each order emits {"event":"desk_order","client":n,"order_id":..,
//        "active_id":..,"direction":..,"price":..,"option_type_id":..,"user_balance_id":..,"held":bool,
//        "t_us":<frame received>,"reply_us":<answer handed to the socket>} (process.hrtime,
//        microseconds: CLOCK_MONOTONIC, the clock of std::chrono::steady_clock on Linux).
//        "on":false stops answering; the orders are kept.
//        The desk also takes digital options: "digital-options.place-digital-option" gets
//        {"name":"digital-option-placed","msg":{"id":<order id>}} and then, on the same socket,
//        {"name":"order-changed","microserviceName":"portfolio","msg":{"source":"digital-options",
//        "raw_event":{"id":<order id>,"position_id":<order id + 1000000>,"create_at":<ms>,
//        "instrument_id":..,"instrument_underlying":<"underlying" of the "desk" command, default
//        "EURUSD">,"status":"filled"}}} and a "position-changed" of that position (status "open");
//        "get-order" of such an order gives its position (status "canceled" for the outcome "cancel"),
//        "get-order" of such a position answers status 4000 (not an order), and the history lists the
//        position once closed (with "source":"digital-options","invest","open_time",
//        "invest_enrolled" and "close_profit_enrolled" = invest + pnl). Outcomes "refuse" (a placement answer without id) and "silent" (no
//        answer) apply to digital options too; "without_order_change" and "without_position_change"
//        hold the position open and send only the other of the two events. The frames go out in
//        the order "digital_frames" of the "desk" command names them ("placed", "order_changed",
//        "position_changed"; by default in that order): the broker's services send them apart, in
//        no order it promises. "digital-options.close-position" and
//        "...-close-position-batch" close held digital positions with "close_pnl" (default "pnl")
//        and answer {"name":"result","msg":{"success":<all were held positions of the desk>}};
//        each emits {"event":"desk_close_position","client":n,"position_ids":[...],"success":bool}.
//        Each digital order emits {"event":"desk_order","kind":"digital","order_id":..,
//        "position_id":..,"instrument_id":..,"amount":..,"user_balance_id":..,"outcome":..}.
//   {"cmd":"desk_outcomes","outcomes":[-10, 8.5, "hold", ...]}   outcomes of the next orders, in
//        order; "hold" keeps that position open until "desk_close"
//   {"cmd":"desk_close","pnl":8.5}   closes every held position with that pnl; reply {"closed":n}
//   {"cmd":"desk_orders"}            reply {"orders":[{"order_id","active_id","direction","price",
//        "user_balance_id","held","pnl"}, ...]} in order
//   {"cmd":"clock"}                  reply {"mono_us":<process.hrtime µs>,"wall_us":<Date µs>}
const https = require('https');
const querystring = require('querystring');
const { WebSocketServer } = require('ws');
const {
  emit, ready, commands, tlsOptions, clientsOf, argValue, nowUs, parseCookies, socketClientCommands, heldDeskCommands,
} = require('./lib/peer');

const state = {
  login: { mode: 'accept' },
  loginQueue: [],
  heldLogins: [],
  twofa: { code: '123456', token: '2fa-pending', verified_token: '2fa-verified' },
  ssids: new Set(),
  nextSsid: 1,
  logoutInvalidates: true,
  holdLogouts: false,
  holdHandshakes: false,
  heldHandshakes: [],
  heldLogouts: [],
  logouts: [],
  auth: 'check',
  profile: { msg: { user_id: 1001, email: 'trader@example.test', currency: 'USD', balance_id: 11 }, silent: false },
  balances: {
    msg: [
      { id: 11, type: 1, amount: 1000, currency: 'USD' },
      { id: 22, type: 4, amount: 10000, currency: 'USD' },
    ],
    silent: false,
  },
  timesync: { interval: 200, ms: null, timer: null },
  heartbeat: { interval: 0, timer: null },
  rules: [],
  nextRule: 1,
  refuse: [],
  record: true,
  httpRules: [],
  desk: { on: false, nextId: 70001, pnl: 8.5, closePnl: null, underlying: 'EURUSD', outcomes: [], orders: new Map(),
    positions: new Map(), list: [], digitalFrames: ['placed', 'order_changed', 'position_changed'] },
};

const clients = new Map();
let nextClient = 1;

function bodyText(body) {
  return typeof body === 'string' ? body : JSON.stringify(body);
}

function reply(res, status, body, extraHeaders = {}) {
  const text = bodyText(body);
  res.writeHead(status, Object.assign({ 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    extraHeaders));
  res.end(text);
}

function issueSsid(given) {
  const ssid = given || `ssid-${state.nextSsid++}`;
  state.ssids.add(ssid);
  return ssid;
}

function handleLogin(req, res, form) {
  const rule = state.loginQueue.length > 0 ? state.loginQueue.shift() : state.login;
  if (rule.hold) {
    state.heldLogins.push({ rule, res, form });
    emit('login_held', { count: state.heldLogins.length });
    return;
  }
  if (rule.delay_ms > 0) {
    setTimeout(() => answerLogin(rule, res, form), rule.delay_ms);
    return;
  }
  answerLogin(rule, res, form);
}

function answerLogin(rule, res, form) {
  let mode = rule.mode || 'accept';
  if (mode === 'twofa' && form && form.token === state.twofa.verified_token) mode = 'accept';
  const identifier = form ? form.identifier : undefined;
  const token = form && form.token !== undefined ? form.token : null;
  if (mode === 'accept') {
    const ssid = issueSsid(rule.ssid);
    emit('login', { mode, identifier, token, ssid, status: 200 });
    reply(res, 200, rule.body || { code: 'success', ssid }, { 'Set-Cookie': `ssid=${ssid}; Path=/` });
  } else if (mode === 'refuse') {
    const status = rule.status || 401;
    emit('login', { mode, identifier, token, ssid: null, status });
    reply(res, status, rule.body || { code: 'invalid_credentials', message: 'Invalid login or password' });
  } else if (mode === 'twofa') {
    emit('login', { mode, identifier, token, ssid: null, status: 200 });
    reply(res, 200, { code: 'verify', method: 'sms', token: state.twofa.token });
  } else {
    emit('login', { mode, identifier, token, ssid: null, status: 200 });
    reply(res, 200, rule.body || { code: 'unknown' });
  }
}

function answerLogout(res, ssid) {
  if (ssid && state.logoutInvalidates) state.ssids.delete(ssid);
  return reply(res, 200, { code: 'success' });
}

function handleHttp(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const [path, query = ''] = req.url.split('?');
    const type = (req.headers['content-type'] || '').toLowerCase();
    let form = null;
    let json = null;
    if (type.startsWith('application/x-www-form-urlencoded')) form = Object.assign({}, querystring.parse(body));
    if (type.startsWith('application/json')) {
      try {
        json = JSON.parse(body);
      } catch (e) {
        json = null;
      }
    }
    const cookies = parseCookies(req.headers.cookie);
    emit('http', { method: req.method, path, query: Object.assign({}, querystring.parse(query)), headers: req.headers,
      body, form, json, cookies });

    if (req.method === 'POST' && path === '/api/v2/login') return handleLogin(req, res, form);
    if (req.method === 'POST' && path === '/api/v2/verify/2fa') {
      const ok = !!json && json.token === state.twofa.token && json.code === state.twofa.code;
      emit('twofa', { ok });
      if (ok) return reply(res, 200, { code: 'success', token: state.twofa.verified_token });
      return reply(res, 401, { code: 'invalid_code', message: 'Invalid code' });
    }
    if (req.method === 'POST' && path === '/api/v1.0/logout') {
      const ssid = cookies.ssid || null;
      state.logouts.push(ssid);
      emit('logout', { ssid, held: state.holdLogouts });
      if (state.holdLogouts) {
        state.heldLogouts.push({ res, ssid });
        return;
      }
      return answerLogout(res, ssid);
    }
    const rule = state.httpRules.find((r) => r.path === path && (!r.method || r.method === req.method));
    if (rule) {
      const headers = {};
      if (rule.set_cookies) headers['Set-Cookie'] = rule.set_cookies;
      return reply(res, rule.status || 200, rule.body === undefined ? {} : rule.body, headers);
    }
    return reply(res, 404, { code: 'not_found' });
  });
}

function send(client, frame) {
  if (client.ws.readyState === 1) client.ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
}

function broadcast(frame, only) {
  let sent = 0;
  for (const c of clients.values()) {
    if (only !== undefined && c.id !== only) continue;
    if (c.ws.readyState === 1) {
      send(c, frame);
      sent++;
    }
  }
  return sent;
}

function frameKey(name, msg) {
  if ((name === 'sendMessage' || name === 'subscribeMessage' || name === 'unsubscribeMessage') &&
      msg && typeof msg === 'object' && typeof msg.name === 'string') return msg.name;
  return name;
}

// Whether a rule answered the frame and keeps it from the built-in answers.
function answerRules(client, name, key, requestId) {
  let matched = false;
  for (const rule of state.rules) {
    if (rule.when !== key || (rule.envelope && rule.envelope !== name)) continue;
    if (rule.times !== null && rule.times !== undefined) {
      if (rule.times <= 0) continue;
      rule.times--;
    }
    if (!rule.pass) matched = true;
    const frames = rule.frames.map((f) => {
      if (typeof f === 'string') {
        return f.split('{{request_id}}').join(requestId === undefined ? 'null' : JSON.stringify(requestId));
      }
      const copy = Object.assign({}, f);
      if (!('request_id' in copy) && requestId !== undefined) copy.request_id = requestId;
      return copy;
    });
    const deliver = () => frames.forEach((f) => send(client, f));
    if (rule.delay_ms > 0) setTimeout(deliver, rule.delay_ms);
    else deliver();
  }
  return matched;
}

// The trade desk's answer to a frame, when it is one of its own; false otherwise.
function answerDesk(client, name, key, msg, requestId, t_us) {
  const desk = state.desk;
  if (!desk.on || name !== 'sendMessage' || !msg || typeof msg !== 'object') return false;
  const body = msg.body && typeof msg.body === 'object' ? msg.body : {};
  const withId = (frame) => {
    if (requestId !== undefined) frame.request_id = requestId;
    return frame;
  };
  if (key === 'binary-options.open-option') {
    const outcome = desk.outcomes.length > 0 ? desk.outcomes.shift() : desk.pnl;
    const order = { order_id: desk.nextId++, active_id: body.active_id, direction: body.direction,
      price: body.price, option_type_id: body.option_type_id, user_balance_id: body.user_balance_id,
      held: outcome === 'hold', pnl: outcome === 'hold' ? null : outcome };
    order.position_id = order.order_id + 1000000;
    desk.orders.set(order.order_id, order);
    desk.positions.set(order.position_id, order);
    desk.list.push(order);
    send(client, withId({ name: 'option', msg: { id: order.order_id } }));
    emit('desk_order', { client: client.id, order_id: order.order_id, active_id: order.active_id,
      direction: order.direction, price: order.price, option_type_id: order.option_type_id,
      user_balance_id: order.user_balance_id, held: order.held, t_us, reply_us: nowUs() });
    return true;
  }
  if (key === 'digital-options.place-digital-option') return answerDigitalOrder(client, body, requestId);
  if (key === 'digital-options.close-position' || key === 'digital-options.close-position-batch') {
    const ids = key === 'digital-options.close-position' ? [body.position_id] : body.position_ids || [];
    let success = Array.isArray(ids);
    for (const id of Array.isArray(ids) ? ids : []) {
      const order = desk.positions.get(id);
      if (!order || !order.digital || !order.held) {
        success = false;
        continue;
      }
      order.held = false;
      order.pnl = desk.closePnl === null ? desk.pnl : desk.closePnl;
    }
    emit('desk_close_position', { client: client.id, position_ids: ids, success });
    send(client, withId({ name: 'result', msg: { success } }));
    return true;
  }
  if (key === 'get-order' && desk.positions.has(body.order_id) && desk.positions.get(body.order_id).digital &&
      !desk.orders.has(body.order_id)) {
    send(client, withId({ name: 'order', status: 4000, msg: 'not an order' }));
    return true;
  }
  if (key === 'get-order' && desk.orders.has(body.order_id)) {
    const order = desk.orders.get(body.order_id);
    send(client, withId({ name: 'order', status: 2000,
      msg: { id: order.order_id, position_id: order.position_id,
        status: order.outcome === 'cancel' ? 'canceled' : 'open' } }));
    return true;
  }
  if (key === 'get-history-positions' && desk.positions.has(body.external_id)) {
    const order = desk.positions.get(body.external_id);
    const positions = order.held ? [] : [{ external_id: order.position_id, pnl_realized: order.pnl }];
    if (order.digital && positions.length > 0) {
      // What the history tells of a closed digital position.
      const invest = Number(order.price);
      Object.assign(positions[0], { source: 'digital-options', invest, open_time: order.create_at,
        invest_enrolled: invest, close_profit_enrolled: Math.round((invest + order.pnl) * 100) / 100 });
    }
    send(client, withId({ name: 'history-positions', msg: { positions } }));
    return true;
  }
  return false;
}

// A digital option placed with the desk: the placement answer and the
// order's and the position's events on the same socket, in the desk's order.
function answerDigitalOrder(client, body, requestId) {
  const desk = state.desk;
  const outcome = desk.outcomes.length > 0 ? desk.outcomes.shift() : desk.pnl;
  const report = (order) => emit('desk_order', { client: client.id, kind: 'digital',
    order_id: order ? order.order_id : null, position_id: order ? order.position_id : null,
    instrument_id: body.instrument_id, amount: body.amount, user_balance_id: body.user_balance_id, outcome });
  const withId = (frame) => {
    if (requestId !== undefined) frame.request_id = requestId;
    return frame;
  };
  if (outcome === 'silent') {
    report(null);
    return true;
  }
  if (outcome === 'refuse') {
    send(client, withId({ name: 'digital-option-placed', msg: { message: 'not enough money' } }));
    report(null);
    return true;
  }
  const order = { order_id: desk.nextId++, digital: true, outcome, instrument_id: body.instrument_id,
    price: body.amount, user_balance_id: body.user_balance_id,
    held: outcome === 'hold', pnl: typeof outcome === 'number' ? outcome : null };
  order.position_id = order.order_id + 1000000;
  if (outcome === 'cancel') order.held = true;
  desk.orders.set(order.order_id, order);
  desk.positions.set(order.position_id, order);
  desk.list.push(order);
  order.create_at = Date.now();
  const raw = { id: order.order_id, position_id: order.position_id, create_at: order.create_at,
    instrument_id: body.instrument_id, instrument_underlying: desk.underlying, status: 'filled' };
  const orderChanged = { name: 'order-changed', microserviceName: 'portfolio',
    msg: { source: 'digital-options', raw_event: raw } };
  const positionChanged = { name: 'position-changed', microserviceName: 'portfolio',
    msg: { source: 'digital-options', status: 'open', external_id: order.position_id,
      raw_event: { order_ids: [order.order_id], position_id: order.position_id, instrument_id: body.instrument_id } } };
  const frames = { placed: withId({ name: 'digital-option-placed', msg: { id: order.order_id } }),
    order_changed: orderChanged, position_changed: positionChanged };
  // An order with one of its events missing: only the other one comes.
  const missing = { without_order_change: 'order_changed', without_position_change: 'position_changed' }[outcome];
  if (missing) order.held = true;
  for (const name of desk.digitalFrames) {
    if (name !== missing && Object.prototype.hasOwnProperty.call(frames, name)) send(client, frames[name]);
  }
  report(order);
  return true;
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
  const name = parsed && typeof parsed === 'object' ? parsed.name : undefined;
  const msg = parsed && typeof parsed === 'object' ? parsed.msg : undefined;
  const requestId = parsed && typeof parsed === 'object' ? parsed.request_id : undefined;
  const key = frameKey(name, msg);
  if (state.record) {
    emit('ws_frame', { client: client.id, t_us, text, name: name === undefined ? null : name,
      inner: key !== name ? key : null, request_id: requestId === undefined ? null : requestId });
  }
  if (name === 'heartbeat' && msg && typeof msg === 'object' && msg.msg) {
    emit('heartbeat_answer', { client: client.id, heartbeatTime: msg.msg.heartbeatTime, userTime: msg.msg.userTime });
    return;
  }
  if (answerRules(client, name, key, requestId)) return;
  if (answerDesk(client, name, key, msg, requestId, t_us)) return;
  if (name === 'authenticate') {
    const ssid = msg && typeof msg === 'object' ? msg.ssid : undefined;
    let accepted = null;
    if (state.auth === 'accept') accepted = true;
    else if (state.auth === 'refuse') accepted = false;
    else if (state.auth === 'check') accepted = typeof ssid === 'string' && state.ssids.has(ssid);
    emit('authenticate', { client: client.id, ssid: ssid === undefined ? null : ssid, accepted });
    if (accepted === null) return;
    client.authenticated = accepted;
    const answer = { name: 'authenticated', msg: accepted };
    if (requestId !== undefined) answer.request_id = requestId;
    send(client, answer);
    return;
  }
  if (name === 'sendMessage' && key === 'get-profile' && !state.profile.silent) {
    send(client, { name: 'profile', msg: state.profile.msg, request_id: requestId });
    return;
  }
  if (name === 'sendMessage' && key === 'get-balances' && !state.balances.silent) {
    send(client, { name: 'balances', msg: state.balances.msg, request_id: requestId });
  }
}

function restartTimer(slot, fn) {
  if (slot.timer) clearInterval(slot.timer);
  slot.timer = slot.interval > 0 ? setInterval(fn, slot.interval) : null;
}

function pushTime() {
  broadcast({ name: 'timeSync', msg: state.timesync.ms === null ? Date.now() : state.timesync.ms });
}

function pushHeartbeat(time) {
  broadcast({ name: 'heartbeat', msg: time === undefined || time === null ? Date.now() : time });
}

const server = https.createServer(tlsOptions({ cert: argValue('--cert'), key: argValue('--key') }), handleHttp);
server.keepAliveTimeout = 30000;
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  const path = req.url.split('?')[0];
  if (path !== '/echo/websocket') {
    emit('refused', { status: 404, path: req.url });
    socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  if (state.refuse.length > 0) {
    const status = state.refuse.shift();
    emit('refused', { status, path: req.url });
    socket.end(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  if (state.holdHandshakes) {
    state.heldHandshakes.push({ req, socket, head });
    emit('handshake_held', { count: state.heldHandshakes.length });
    return;
  }
  acceptUpgrade(req, socket, head);
});

function acceptUpgrade(req, socket, head) {
  wss.handleUpgrade(req, socket, head, (ws) => {
    const client = { id: nextClient++, ws, authenticated: false };
    clients.set(client.id, client);
    emit('ws_connection', { client: client.id, path: req.url, headers: req.headers });
    ws.on('message', (data) => onFrame(client, data));
    ws.on('close', (code, reason) => {
      clients.delete(client.id);
      emit('ws_close', { client: client.id, code, reason: reason.toString('utf8') });
    });
    ws.on('error', () => {});
  });
}

commands({
  login: async (cmd) => {
    const rule = { mode: cmd.mode || 'accept', ssid: cmd.ssid, status: cmd.status, body: cmd.body,
      delay_ms: cmd.delay_ms || 0, hold: !!cmd.hold };
    if (cmd.once) state.loginQueue.push(rule);
    else state.login = rule;
    return { ok: true };
  },
  release_logins: async () => {
    const held = state.heldLogins;
    state.heldLogins = [];
    for (const { rule, res, form } of held) answerLogin(rule, res, form);
    return { released: held.length };
  },
  twofa: async (cmd) => {
    for (const k of ['code', 'token', 'verified_token']) if (cmd[k] !== undefined) state.twofa[k] = cmd[k];
    return { ok: true };
  },
  auth: async (cmd) => {
    state.auth = cmd.mode || 'check';
    return { ok: true };
  },
  sessions: async () => ({ valid: [...state.ssids] }),
  add_ssid: async (cmd) => {
    state.ssids.add(cmd.ssid);
    return { ok: true };
  },
  invalidate: async (cmd) => ({ removed: state.ssids.delete(cmd.ssid) }),
  logout_invalidates: async (cmd) => {
    state.logoutInvalidates = !!cmd.on;
    return { ok: true };
  },
  logout: async (cmd) => {
    state.holdLogouts = !!cmd.hold;
    return { ok: true };
  },
  release_logouts: async () => {
    const held = state.heldLogouts;
    state.heldLogouts = [];
    for (const { res, ssid } of held) answerLogout(res, ssid);
    return { released: held.length };
  },
  logouts: async () => ({ ssids: state.logouts }),
  profile: async (cmd) => {
    if ('msg' in cmd) state.profile.msg = cmd.msg;
    state.profile.silent = !!cmd.silent;
    return { ok: true };
  },
  balances: async (cmd) => {
    if ('msg' in cmd) state.balances.msg = cmd.msg;
    state.balances.silent = !!cmd.silent;
    return { ok: true };
  },
  timesync: async (cmd) => {
    if ('ms' in cmd) state.timesync.ms = cmd.ms;
    if (cmd.once) pushTime();
    if (cmd.interval_ms !== undefined) {
      state.timesync.interval = cmd.interval_ms;
      restartTimer(state.timesync, pushTime);
    }
    return { ok: true };
  },
  heartbeat: async (cmd) => {
    if (cmd.interval_ms !== undefined) {
      state.heartbeat.interval = cmd.interval_ms;
      restartTimer(state.heartbeat, () => pushHeartbeat());
      return { ok: true };
    }
    return { sent: broadcast({ name: 'heartbeat', msg: cmd.time === undefined ? Date.now() : cmd.time }, cmd.client) };
  },
  rule: async (cmd) => {
    const rule = { id: state.nextRule++, when: cmd.when, envelope: cmd.envelope, frames: cmd.frames || [],
      delay_ms: cmd.delay_ms || 0, times: cmd.times === undefined ? null : cmd.times, pass: !!cmd.pass };
    state.rules.push(rule);
    return { rule: rule.id };
  },
  clear_rules: async () => {
    state.rules = [];
    return { ok: true };
  },
  ...socketClientCommands(clients, broadcast),
  push_binary: async (cmd) => {
    let sent = 0;
    for (const c of clientsOf(clients, cmd)) {
      if (c.ws.readyState !== 1) continue;
      c.ws.send(Buffer.from(cmd.base64 || '', 'base64'), { binary: true });
      sent++;
    }
    return { sent };
  },
  handshakes: async (cmd) => {
    state.holdHandshakes = !!cmd.hold;
    if (state.holdHandshakes) return { released: 0 };
    const held = state.heldHandshakes.filter(({ socket }) => !socket.destroyed);
    state.heldHandshakes = [];
    for (const { req, socket, head } of held) acceptUpgrade(req, socket, head);
    return { released: held.length };
  },
  refuse: async (cmd) => {
    for (let i = 0; i < (cmd.count || 1); i++) state.refuse.push(cmd.status || 403);
    return { ok: true };
  },
  http_rule: async (cmd) => {
    state.httpRules = state.httpRules.filter((r) => !(r.path === cmd.path && r.method === cmd.method));
    state.httpRules.push({ method: cmd.method, path: cmd.path, status: cmd.status, body: cmd.body,
      set_cookies: cmd.set_cookies });
    return { ok: true };
  },
  record: async (cmd) => {
    state.record = cmd.frames !== false;
    return { ok: true };
  },
  desk: async (cmd) => {
    const desk = state.desk;
    desk.on = cmd.on !== false;
    if (cmd.first_id !== undefined) desk.nextId = cmd.first_id;
    if (cmd.pnl !== undefined) desk.pnl = cmd.pnl;
    if (cmd.close_pnl !== undefined) desk.closePnl = cmd.close_pnl;
    if (cmd.underlying !== undefined) desk.underlying = cmd.underlying;
    if (cmd.digital_frames !== undefined) desk.digitalFrames = cmd.digital_frames;
    return { ok: true };
  },
  ...heldDeskCommands(state.desk),
  desk_orders: async () => ({
    orders: state.desk.list.map((o) => ({ order_id: o.order_id, active_id: o.active_id, direction: o.direction,
      price: o.price, user_balance_id: o.user_balance_id, held: o.held, pnl: o.pnl })),
  }),
  clock: async () => ({
    mono_us: nowUs(),
    wall_us: Math.round((performance.timeOrigin + performance.now()) * 1000),
  }),
});

server.listen(Number(argValue('--port') || 0), '127.0.0.1', () => {
  restartTimer(state.timesync, pushTime);
  ready({ port: server.address().port });
});
