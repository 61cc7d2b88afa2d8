'use strict';
// A scripted Pocket Option broker for the tests: a real socket.io 4 server
// (engine protocol 4, WebSocket transport only) on a TLS port of 127.0.0.1
// (test CA certificate from PEER_CERT/PEER_KEY, or --cert/--key), answering
// the broker's events, and a second TLS port whose every WebSocket handshake
// is refused with 403 (a regional address that refuses). Point the regional
// host settings "pocketoption/ws_host_<region>" at "127.0.0.1:<port>"
// (tests/support/pocketoption_peer.h does this).
//
// Arguments: --ping-interval MS --ping-timeout MS (engine pings; defaults
// 25000 and 20000, as socket.io's own).
//
// Ready line: {"event":"ready","port":<socket.io>,"refuse_port":<403 port>}
//
// Wire, as the broker speaks it (socket.io 4 writes the frames itself):
//   client "40"                       -> "40{"sid":...}"
//   client 42["auth",{session,isDemo,uid,platform}]
//        accepted: 42["successauth",{"id":<uid>,"isDemo":..}], then the balance of that
//        account as the binary event "successupdateBalance" {"isDemo":..,"balance":..,
//        "currency":..} and the asset list as the binary event "updateAssets" (when one is set)
//        refused:  42["NotAuthorized"]
//   client 42["openOrder",{session,asset,amount,action,requestId,isDemo,time,optionType}]
//        (desk on) accepted: binary "successopenOrder" {"id":<order id>,"requestId":..,"asset":..,
//        "amount":..,"action":..,"isDemo":..,"time":..,"openPrice":1.1,"optionType":100}; then
//        after close_ms the deal closes: binary "updateClosedDeals" [{"id":..,"profit":..,
//        "closePrice":1.2,...}] (preceded by one record with "closePrice":0 when asked), or for a
//        refund the binary "successrefund" {"ticket":<order id>,"amount":<stake, or the part
//        of it that an outcome {"refund":<amount>} names>}; a deal's close goes to every live
//        link signed in with the uid of the link that placed it (that link too, while it lives)
//        refused: binary "failopenOrder" {"error":<code>,"amount":..,"requestId":..}
//   client 42["loadHistoryPeriod",{asset,index,time,offset,period}]
//        -> binary "loadHistoryPeriod" {"asset":..,"index":<as sent>,"period":..,"data":[...]}
//   client 42["changeSymbol",{asset,...}] -> that asset's quotes may be pushed ("quotes")
//   client 42["ps"], 42["subfor","X"] are only recorded; 42["cancelOrder",{ticket}] is recorded and, with
//        the desk on, closes a held order of that ticket with the "cancel_profit" of the "desk"
//        command (null: as a win), emitting {"event":"desk_cancel","client":n,"ticket":..,"closed":bool}
//   An accepted order's "successopenOrder" also carries "openTimestamp": the desk's clock in whole
//        seconds plus the "open_shift_s" of the "desk" command (default 0)
//
// Events (one JSON line each on stdout), besides those of socketio_peer.js
// ("connection" after the client's "40", "packet_in" / "packet_out" with the
// exact "text" of each frame or the "base64" of a binary one, "sio_event",
// "disconnect"):
//   {"event":"auth","client":n,"session":..,"isDemo":..,"uid":..,"platform":..,"accepted":bool|null}
//   {"event":"order","client":n,"order_id":..|null,"requestId":..,"asset":..,"amount":..,"action":..,
//    "isDemo":..,"time":..,"optionType":..,"refused":<code>|null,"t_us":..,"reply_us":..}
//        (t_us: the order received, reply_us: its answer handed to the socket; process.hrtime
//        in microseconds, the clock of std::chrono::steady_clock on Linux)
//   {"event":"refused","port":p,"path":"..."}   a handshake on the refusing port
//
// Commands (JSON lines on stdin; a command with "id" gets {"id":..,"reply":..}), besides
// "emit", "close", "drop" and "clients" of socketio_peer.js:
//   {"cmd":"auth","mode":"check"|"accept"|"refuse"|"silent"|"close"|"disconnect"}
//        check (default): accepts the sessions added by "add_session" (and every session when
//        none was added); refuse answers 42["NotAuthorized"]; silent answers nothing; close
//        drops the connection without a word; disconnect ends it with "41" and a close frame
//   {"cmd":"add_session","session":"S"} / {"cmd":"remove_session","session":"S"}
//   {"cmd":"balances","demo":50000,"real":120.5,"currency":"USD","silent":false}
//        (currency null: the balance reports name none)
//   {"cmd":"assets","list":[[row], ...]|null,"push":false}   sent after every accepted auth;
//        with "push" also to every client now
//   {"cmd":"desk","on":true,"first_id":1001,"close_ms":300,"payout":0.92,"min":1,"max":1000,
//    "zero_close_first":false}
//        a trade desk answering orders; an order's outcome is the next of "outcomes", else "win"
//   {"cmd":"outcomes","outcomes":["win","loss","refund","hold","refuse:CODE","silent",
//    {"profit":1.5},{"refund":0.4},{"reply_amount":"ten"}]}
//        ("reply_amount": the order's answer names that amount instead of its stake; it closes
//        as a win)
//   {"cmd":"desk_close","profit":null}  closes every held deal (profit null: a win)
//   {"cmd":"orders"}                    reply {"orders":[{order_id, requestId, asset, amount, ...}]}
//   {"cmd":"quotes","asset":"BTCUSD","count":3,"start_time":1700000000,"price":100.5,
//    "ping_between":false}
//        pushes that many binary "updateStream" quotes [[asset,time,price]]; with
//        "ping_between" an engine ping "2" stands between each header and its attachment
//   {"cmd":"push_binary","name":"x","value":<JSON>}   one binary event whose attachment is the
//        JSON text of value
//   {"cmd":"send_raw","text":"..."} or {"cmd":"send_raw","base64":"..."}  one raw frame
//   {"cmd":"ping"}                     an engine ping "2" now
//   {"cmd":"counts"}                   reply {"connections":n,"auths":m} since the start
//   {"cmd":"clock"}                    reply {"mono_us":<process.hrtime µs>,"wall_us":<Date µs>}
// Every command that acts on clients takes an optional "client".
const https = require('https');
const { createSocketIoPeer } = require('./socketio_peer');
const { emit, ready, commands, tlsOptions, clientsOf, argValue, nowUs } = require('./lib/peer');

const state = {
  connections: 0,
  auths: 0,
  auth: 'check',
  sessions: new Set(),
  balances: { demo: 50000, real: 120.5, currency: 'USD', silent: false },
  assets: null,
  desk: {
    on: false,
    nextId: 1001,
    closeMs: 300,
    payout: 0.92,
    min: 1,
    max: 1000,
    zeroCloseFirst: false,
    cancelProfit: null,
    openShiftS: 0,
    outcomes: [],
    orders: [],
  },
};

function rawSocket(c) {
  return c.socket.conn.transport.socket;
}

function sendBinaryEvent(c, name, value) {
  c.socket.emit(name, Buffer.from(JSON.stringify(value), 'utf8'));
}

function orNull(value) {
  return value === undefined ? null : value;
}

function sessionAccepted(session) {
  if (state.auth === 'accept')
    return true;
  if (state.auth === 'refuse')
    return false;
  return state.sessions.size === 0 || state.sessions.has(session);
}

function onAuth(c, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const answers = !['silent', 'close', 'disconnect'].includes(state.auth);
  const accepted = answers ? sessionAccepted(p.session) : null;
  state.auths++;
  emit('auth', {
    client: c.id,
    session: orNull(p.session),
    isDemo: orNull(p.isDemo),
    uid: orNull(p.uid),
    platform: orNull(p.platform),
    accepted,
  });
  if (state.auth === 'close')
    rawSocket(c).terminate();
  if (state.auth === 'disconnect')
    c.socket.disconnect(true);
  if (!answers)
    return;
  if (!accepted) {
    c.socket.emit('NotAuthorized');
    return;
  }
  c.isDemo = p.isDemo === 0 ? 0 : 1;
  c.uid = orNull(p.uid);
  c.socket.emit('successauth', { id: orNull(p.uid), isDemo: c.isDemo });
  if (!state.balances.silent) {
    const balance = c.isDemo === 1 ? state.balances.demo : state.balances.real;
    const report = { isDemo: c.isDemo, balance };
    if (state.balances.currency !== null)
      report.currency = state.balances.currency;
    sendBinaryEvent(c, 'successupdateBalance', report);
  }
  if (state.assets !== null)
    sendBinaryEvent(c, 'updateAssets', state.assets);
}

function profitOf(order) {
  const o = order.outcome;
  if (o && typeof o === 'object' && typeof o.profit === 'number')
    return o.profit;
  if (o === 'loss')
    return -order.amount;
  return Math.round(order.amount * state.desk.payout * 100) / 100;
}

// What a refunded order pays back: the whole stake, or the part its outcome
// names; null for an order that is not refunded.
function refundOf(order) {
  const o = order.outcome;
  if (o === 'refund')
    return order.amount;
  if (o && typeof o === 'object' && typeof o.refund === 'number')
    return o.refund;
  return null;
}

// The links a deal's events go to: as the broker does, every link signed in
// to the account (the user id) of the link that placed the order.
function accountLinks(order) {
  const owner = order.owner;
  const uid = owner.uid;
  const others = uid === undefined || uid === null ? []
    : [...peer.clients.values()].filter((c) => c !== owner && !c.gone && c.uid === uid);
  return owner.gone ? others : [owner, ...others];
}

function closeDeal(order, profit) {
  if (order.closed)
    return;
  order.closed = true;
  const refund = refundOf(order);
  for (const c of accountLinks(order)) {
    if (refund !== null) {
      sendBinaryEvent(c, 'successrefund', { ticket: order.order_id, amount: refund });
      continue;
    }
    sendBinaryEvent(c, 'updateClosedDeals', [{
      id: order.order_id,
      asset: order.asset,
      amount: order.amount,
      action: order.action,
      isDemo: order.isDemo,
      openPrice: 1.1,
      closePrice: 1.2,
      profit: profit === null || profit === undefined ? profitOf(order) : profit,
    }]);
  }
}

function refusalCode(outcome, amount) {
  if (typeof outcome === 'string' && outcome.startsWith('refuse:'))
    return outcome.slice('refuse:'.length);
  if (typeof amount !== 'number' || amount < state.desk.min)
    return 'IncorrectMinAmount';
  if (amount > state.desk.max)
    return 'IncorrectMaxAmount';
  return null;
}

function onOrder(c, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const record = {
    client: c.id,
    order_id: null,
    requestId: orNull(p.requestId),
    asset: orNull(p.asset),
    amount: orNull(p.amount),
    action: orNull(p.action),
    isDemo: orNull(p.isDemo),
    time: orNull(p.time),
    optionType: orNull(p.optionType),
    refused: null,
    t_us: nowUs(),
    reply_us: null,
  };
  const outcome = state.desk.on ? (state.desk.outcomes.length > 0 ? state.desk.outcomes.shift() : 'win') : 'silent';
  if (outcome === 'silent') {
    emit('order', record);
    return;
  }
  record.refused = refusalCode(outcome, p.amount);
  if (record.refused !== null) {
    sendBinaryEvent(c, 'failopenOrder', { error: record.refused, amount: p.amount, requestId: p.requestId });
    record.reply_us = nowUs();
    emit('order', record);
    return;
  }
  record.order_id = 'po-' + state.desk.nextId++;
  const order = Object.assign({}, record, { owner: c, outcome, closed: false });
  state.desk.orders.push(order);
  sendBinaryEvent(c, 'successopenOrder', {
    id: order.order_id,
    requestId: p.requestId,
    asset: p.asset,
    amount: outcome && typeof outcome === 'object' && 'reply_amount' in outcome ? outcome.reply_amount : p.amount,
    action: p.action,
    isDemo: p.isDemo,
    time: p.time,
    openPrice: 1.1,
    optionType: p.optionType,
    openTimestamp: Math.floor(Date.now() / 1000) + state.desk.openShiftS,
  });
  record.reply_us = nowUs();
  emit('order', record);
  if (outcome === 'hold')
    return;
  setTimeout(() => {
    if (state.desk.zeroCloseFirst && refundOf(order) === null && !c.gone) {
      // A record that is not final yet: the deal has no close price.
      sendBinaryEvent(c, 'updateClosedDeals', [{ id: order.order_id, amount: order.amount, closePrice: 0, profit: 0 }]);
      setTimeout(() => closeDeal(order, null), state.desk.closeMs);
      return;
    }
    closeDeal(order, null);
  }, state.desk.closeMs);
}

// A cancel of a held order closes it now.
function onCancel(c, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (!state.desk.on)
    return;
  const order = state.desk.orders.find((o) => String(o.order_id) === String(p.ticket));
  const held = !!order && !order.closed && order.outcome === 'hold';
  emit('desk_cancel', { client: c.id, ticket: orNull(p.ticket), closed: held });
  if (!held)
    return;
  order.outcome = 'win';
  closeDeal(order, state.desk.cancelProfit);
}

function onHistory(c, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  sendBinaryEvent(c, 'loadHistoryPeriod', {
    asset: p.asset,
    index: p.index,
    period: p.period,
    data: [{ time: p.time, open: 1.1, close: 1.2, high: 1.3, low: 1.0 }],
  });
}

const number = (name) => (argValue(name) === undefined ? undefined : Number(argValue(name)));
const peer = createSocketIoPeer({
  onEvent: (c, name, args) => {
    if (name === 'auth')
      onAuth(c, args[0]);
    else if (name === 'openOrder')
      onOrder(c, args[0]);
    else if (name === 'loadHistoryPeriod')
      onHistory(c, args[0]);
    else if (name === 'cancelOrder')
      onCancel(c, args[0]);
    return false;
  },
  onConnection: () => {
    state.connections++;
  },
  onDisconnect: (c) => {
    c.gone = true;
  },
}, {
  eio: 4,
  pingInterval: number('--ping-interval'),
  pingTimeout: number('--ping-timeout'),
  cert: argValue('--cert'),
  key: argValue('--key'),
});
const targets = (cmd) => clientsOf(peer.clients, cmd);

// A regional address that refuses: every WebSocket handshake gets 403.
const refuser = https.createServer(tlsOptions({ cert: argValue('--cert'), key: argValue('--key') }), (req, res) => {
  emit('refused', { port: refuser.address().port, path: req.url });
  res.writeHead(403, { 'Content-Type': 'text/plain' });
  res.end('forbidden');
});
refuser.on('upgrade', (req, socket) => {
  emit('refused', { port: refuser.address().port, path: req.url });
  socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden');
});

function setFrom(target, cmd, names) {
  for (const [key, name] of names)
    if (cmd[key] !== undefined)
      target[name] = cmd[key];
}

commands(Object.assign({}, peer.handlers, {
  auth: async (cmd) => {
    state.auth = cmd.mode || 'check';
    return { mode: state.auth };
  },
  add_session: async (cmd) => {
    state.sessions.add(cmd.session);
    return { count: state.sessions.size };
  },
  remove_session: async (cmd) => {
    state.sessions.delete(cmd.session);
    return { count: state.sessions.size };
  },
  balances: async (cmd) => {
    setFrom(state.balances, cmd, [['demo', 'demo'], ['real', 'real'], ['currency', 'currency'], ['silent', 'silent']]);
    return state.balances;
  },
  assets: async (cmd) => {
    state.assets = cmd.list === undefined ? null : cmd.list;
    const list = cmd.push && state.assets !== null ? targets(cmd) : [];
    for (const c of list)
      sendBinaryEvent(c, 'updateAssets', state.assets);
    return { sent: list.length };
  },
  desk: async (cmd) => {
    setFrom(state.desk, cmd, [['on', 'on'], ['first_id', 'nextId'], ['close_ms', 'closeMs'], ['payout', 'payout'],
      ['min', 'min'], ['max', 'max'], ['zero_close_first', 'zeroCloseFirst'], ['cancel_profit', 'cancelProfit'],
      ['open_shift_s', 'openShiftS']]);
    return { on: state.desk.on };
  },
  outcomes: async (cmd) => {
    state.desk.outcomes = Array.isArray(cmd.outcomes) ? cmd.outcomes.slice() : [];
    return { count: state.desk.outcomes.length };
  },
  desk_close: async (cmd) => {
    const held = state.desk.orders.filter((o) => !o.closed && o.outcome === 'hold');
    for (const o of held) {
      o.outcome = 'win';
      closeDeal(o, cmd.profit === undefined ? null : cmd.profit);
    }
    return { closed: held.length };
  },
  orders: async () => ({
    orders: state.desk.orders.map((o) => ({
      order_id: o.order_id,
      requestId: o.requestId,
      asset: o.asset,
      amount: o.amount,
      action: o.action,
      isDemo: o.isDemo,
      time: o.time,
      closed: o.closed,
    })),
  }),
  quotes: async (cmd) => {
    const count = cmd.count === undefined ? 1 : cmd.count;
    const t = cmd.start_time === undefined ? 1700000000 : cmd.start_time;
    const price = cmd.price === undefined ? 100.5 : cmd.price;
    const list = targets(cmd);
    for (const c of list) {
      for (let i = 0; i < count; i++) {
        const quote = Buffer.from(JSON.stringify([[cmd.asset, t + i, price + i]]), 'utf8');
        if (cmd.ping_between) {
          // The header, an engine ping, then the attachment, written by hand.
          const ws = rawSocket(c);
          ws.send('451-["updateStream",{"_placeholder":true,"num":0}]');
          ws.send('2');
          ws.send(quote);
        } else {
          c.socket.emit('updateStream', quote);
        }
      }
    }
    return { sent: list.length * count };
  },
  push_binary: async (cmd) => {
    const list = targets(cmd);
    for (const c of list)
      sendBinaryEvent(c, cmd.name, cmd.value);
    return { sent: list.length };
  },
  send_raw: async (cmd) => {
    const list = targets(cmd);
    for (const c of list)
      rawSocket(c).send(cmd.base64 !== undefined ? Buffer.from(cmd.base64, 'base64') : cmd.text);
    return { sent: list.length };
  },
  counts: async () => ({ connections: state.connections, auths: state.auths }),
  clock: async () => ({ mono_us: nowUs(), wall_us: Date.now() * 1000 }),
  ping: async (cmd) => {
    const list = targets(cmd);
    for (const c of list)
      rawSocket(c).send('2');
    return { sent: list.length };
  },
}));

Promise.all([
  peer.listen(),
  new Promise((resolve) => refuser.listen(0, '127.0.0.1', resolve)),
]).then(([ports]) => ready({ port: ports.port, refuse_port: refuser.address().port }), (e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
