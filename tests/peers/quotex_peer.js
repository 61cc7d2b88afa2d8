'use strict';
// A scripted Quotex broker for the tests: a real socket.io 2 server (engine
// protocol 3) on one TLS port of 127.0.0.1 (test CA certificate from
// PEER_CERT/PEER_KEY, or --cert/--key), path /socket.io/, WebSocket transport
// only. socket.io itself parses what the client sends, so the client's frames
// are checked by an independent implementation. The server offers
// per-message deflate: a client that asked for it would get compressed frames.
//
// Payloads go out as the broker sends them: a binary event, that is a header
// 451-["<event>",{"_placeholder":true,"num":0}] and then one binary frame
// (byte 0x04 and the JSON text).
//
// Options: --ping-interval ms (25000), --ping-timeout ms (5000): the server
// drops a client that sends no engine ping "2" for their sum.
//
// Ready line: {"event":"ready","port":<port>}
//
// Events (one JSON line each on stdout):
//   {"event":"connection","client":n,"path":"/socket.io/?EIO=3&transport=websocket","headers":{lower-case}}
//   {"event":"frame","client":n,"text":"<exact frame>","t_us":<receive time>}   (binary: "base64")
//   {"event":"emit","client":n,"name":"orders/open","args":[...],"t_us":...}     as socket.io parsed it
//   {"event":"authorization","client":n,"session":"...","isDemo":1,"accepted":true|false|null}
//   {"event":"order","client":n,"requestId":..,"asset":..,"amount":..,"action":..,"isDemo":..,"time":..,
//    "optionType":..,"outcome":<profit>|"refund"|"refuse"|"hold","id":"<order id>"|null,"order_id":<the same>,
//    "t_us":<frame received>,"reply_us":<answer handed to the socket>}   (process.hrtime, microseconds:
//    CLOCK_MONOTONIC, the clock of std::chrono::steady_clock on Linux)
//   {"event":"disconnect","client":n,"reason":"..."}
//   {"event":"refused","status":403}
//
// Commands (JSON lines on stdin; a command with "id" gets {"id":..,"reply":..}):
//   {"cmd":"auth","mode":"accept"|"refuse"|"silent","sessions":null|["S",...],"accounts":null|[1]}
//        how "authorization" is answered: accept sends 42["s_authorization"] (only for the
//        listed sessions and "isDemo" values when they are lists; others are refused), then the
//        balances (demo account only) and the asset list; refuse closes the socket; silent
//        answers nothing. Default: accept all.
//   {"cmd":"balances","live":100,"demo":10000,"push":false}
//        the balances of both accounts, as the broker reports them: the binary event
//        "s_balance/list" {"liveBalance":live,"demoBalance":demo} after an accepted
//        authorization of the demo account, and none on a link of the real account; "push":
//        also now to every authorised demo-account client. Both null: no balances are sent.
//   {"cmd":"assets","rows":[[...27 fields...],...],"push":false}
//        the asset list sent after an accepted authorization ("instruments/list"); null: none.
//   {"cmd":"emit","event":"name","payload":<json>,"binary":true,"client":n}
//        emits to one client or every client; binary false sends a text event
//        42["name",payload]; reply {"sent":count}
//   {"cmd":"raw","text":"..."} or {"cmd":"raw","base64":"..."}   a raw WebSocket frame
//   {"cmd":"desk","on":true,"profit":8.5,"close_delay_ms":0,"outcomes":[..]}
//        answers "orders/open" with the binary event "s_orders/open" {"id","requestId",...} on the
//        link the order came on; the next outcome queued (else "profit") decides what follows:
//        a number closes the deal with that profit ("s_orders/close" {"deals":[{"id","profit",
//        "closePrice"}]}, to every authorised link of the order's session and account kind, links
//        opened since included) after close_delay_ms; "refund" cancels it ("s_orders/cancel"
//        {"ticket","amount"}), {"refund":amount} refunds that amount only; "hold" keeps it open
//        until "desk_close"; "late" opens it but holds its answer back until "desk_release"
//        (then it closes with the desk's profit); "refuse" answers {"requestId","error":
//        "min_amount ..."} and opens nothing; {"refuse":{...}} answers that object with the
//        requestId added. Off: orders are not answered.
//   {"cmd":"desk_outcomes","outcomes":[8.5,"refund","hold",...]}
//   {"cmd":"desk_close","profit":-10}   closes every held deal; reply {"closed":n}
//   {"cmd":"desk_refund","amount":null}   refunds every held deal: "s_orders/cancel" {"ticket",
//        "amount":<the stake, or amount when given>} to every authorised link of the deal's
//        account, as a close goes; reply {"refunded":n}
//   {"cmd":"desk_release"}         answers every order held back ("late"); reply {"released":n}
//   {"cmd":"desk_orders"}          reply {"orders":[<order event>, ...]}: the orders opened, oldest first
//   {"cmd":"clock"}                reply {"mono_us":<process.hrtime now, microseconds>}
//   {"cmd":"on_event","event":"history/load","answer":"history/load","payload":{...},"binary":true,
//    "echo":["index"],"text":false}
//        answers an event with an event of its own: the payload, with the listed members copied
//        from the incoming payload; reply {"rule":n}
//   {"cmd":"chatter","client":n,"interval_ms":200}   a text event 42["chatter"] to that client
//        every interval (0 stops)
//   {"cmd":"close","client":n}   socket.io disconnect: "41" then the engine close
//   {"cmd":"drop","client":n}    ends TCP without a close frame
//   {"cmd":"refuse","status":403,"count":1}   refuses the next handshake(s)
//   {"cmd":"clients"}            reply {"count":n,"ids":[...],"authorised":[...]}
//   {"cmd":"record","frames":true}   whether "frame" events are printed
const https = require('https');
const { emit, ready, commands, tlsOptions, argValue, nowUs } = require('./lib/peer');

const tls = tlsOptions({ cert: argValue('--cert'), key: argValue('--key') });
const pingInterval = Number(argValue('--ping-interval', 25000));
const pingTimeout = Number(argValue('--ping-timeout', 5000));

const state = {
  auth: 'accept',
  sessions: null,
  accounts: null,
  balances: { live: 100, demo: 10000 },
  assets: null,
  refuse: [],
  record: true,
  desk: { on: true, profit: 8.5, close_delay_ms: 0, outcomes: [] },
  rules: [],
};
const clients = new Map();  // id -> { socket, engine, authorised, isDemo }
const held = [];            // deals kept open: { client, id, amount }
const late = [];            // order answers held back: functions that send them
const opened = [];          // the order events of the orders opened
let nextClient = 1;
let nextOrder = 1;

const server = https.createServer(tls, (req, res) => {
  res.writeHead(404);
  res.end();
});
server.on('tlsClientError', () => {});

const io = require('socket.io-v2')(server, {
  path: '/socket.io',
  serveClient: false,
  transports: ['websocket'],
  pingInterval,
  pingTimeout,
  perMessageDeflate: true,
  allowRequest: (req, cb) => {
    if (state.refuse.length > 0) {
      const status = state.refuse.shift();
      emit('refused', { status });
      return cb(status, false);
    }
    cb(null, true);
  },
});

function payloadOf(value) {
  return Buffer.from(JSON.stringify(value), 'utf8');
}

function sendEvent(client, name, payload, binary = true) {
  if (!client || !client.socket.connected) return false;
  if (payload === undefined) client.socket.emit(name);
  else client.socket.emit(name, binary ? payloadOf(payload) : payload);
  return true;
}

function targets(cmd) {
  if (cmd.client !== undefined && cmd.client !== null) {
    const c = clients.get(cmd.client);
    return c ? [c] : [];
  }
  return Array.from(clients.values());
}

// Both accounts' balances travel on a link of the demo account only.
function sendBalances(client) {
  if (client.isDemo !== 1 || (state.balances.live === null && state.balances.demo === null)) return false;
  return sendEvent(client, 's_balance/list', { liveBalance: state.balances.live, demoBalance: state.balances.demo });
}

function afterAuthorised(client, isDemo, session) {
  client.authorised = true;
  client.isDemo = isDemo;
  client.session = session;
  client.socket.emit('s_authorization');
  sendBalances(client);
  if (state.assets) sendEvent(client, 'instruments/list', state.assets);
}

function orderId(n) {
  return '00000000-0000-4000-8000-' + String(n).padStart(12, '0');
}

// The links of the account a link was authorised for (its session and
// account kind) that are authorised now, that link itself while it lasts.
function accountLinks(client) {
  return Array.from(clients.values()).filter((c) => c.authorised && c.session === client.session &&
    c.isDemo === client.isDemo);
}

// A deal's close goes to every link of its account, as the broker sends it:
// one opened after the order's own link went gets it too.
function closeDeal(client, id, profit) {
  for (const c of accountLinks(client)) {
    sendEvent(c, 's_orders/close', { deals: [{ id, profit, closePrice: 1.2345, openPrice: 1.2 }] });
  }
}

// A held deal's refund travels as its close does.
function refundDeal(client, id, amount) {
  for (const c of accountLinks(client)) sendEvent(c, 's_orders/cancel', { ticket: id, amount });
}

function answerOrder(client, order, t_us) {
  if (!state.desk.on) return;
  const outcome = state.desk.outcomes.length > 0 ? state.desk.outcomes.shift() : state.desk.profit;
  const requestId = order && order.requestId;
  let id = null;
  if (outcome === 'refuse' || (outcome && typeof outcome === 'object' && outcome.refuse)) {
    const body = outcome === 'refuse' ? { error: 'The amount is below min_amount' } : outcome.refuse;
    sendEvent(client, 's_orders/open', Object.assign({ requestId }, body));
  } else {
    const orderNo = id = orderId(nextOrder++);
    const answer = () => sendEvent(client, 's_orders/open', {
      id: orderNo, requestId, asset: order.asset, amount: order.amount, command: order.action === 'call' ? 0 : 1,
      isDemo: order.isDemo, closeTimestamp: order.time, openTimestamp: Date.now() / 1000,
    });
    const finish = () => {
      if (outcome === 'hold') held.push({ client, id: orderNo, amount: order.amount });
      else if (outcome === 'refund') sendEvent(client, 's_orders/cancel', { ticket: orderNo, amount: order.amount });
      else if (outcome && typeof outcome === 'object' && outcome.refund !== undefined) {
        sendEvent(client, 's_orders/cancel', { ticket: orderNo, amount: outcome.refund });
      } else closeDeal(client, orderNo, outcome === 'late' ? state.desk.profit : outcome);
    };
    const settle = () => {
      if (state.desk.close_delay_ms > 0) setTimeout(finish, state.desk.close_delay_ms);
      else finish();
    };
    if (outcome === 'late') {
      late.push(() => { answer(); settle(); });
    } else {
      answer();
      settle();
    }
  }
  const event = Object.assign({ client: client.id, outcome, id, order_id: id, t_us, reply_us: nowUs() }, order);
  if (id !== null) opened.push(event);
  emit('order', event);
}

function copyMembers(payload, from, names) {
  const out = JSON.parse(JSON.stringify(payload));
  if (from && typeof from === 'object' && out && typeof out === 'object') {
    for (const n of names || []) if (from[n] !== undefined) out[n] = from[n];
  }
  return out;
}

io.on('connection', (socket) => {
  const engine = socket.conn;
  const client = { id: nextClient++, socket, engine, authorised: false };
  clients.set(client.id, client);
  emit('connection', { client: client.id, path: engine.request.url, headers: engine.request.headers });

  // The exact frames, as the WebSocket carried them.
  const ws = engine.transport && engine.transport.socket;
  if (ws) {
    ws.on('message', (data) => {
      if (!state.record) return;
      const t_us = nowUs();
      if (typeof data === 'string') emit('frame', { client: client.id, text: data, t_us });
      else emit('frame', { client: client.id, base64: Buffer.from(data).toString('base64'), t_us });
    });
  }

  socket.use((packet, next) => {
    const [name, ...args] = packet;
    const t_us = nowUs();
    emit('emit', { client: client.id, name, args, t_us });
    for (const rule of state.rules) {
      if (rule.event === name) {
        const answer = copyMembers(rule.payload, args[0], rule.echo);
        sendEvent(client, rule.answer || name, answer, rule.binary !== false);
      }
    }
    if (name === 'authorization') {
      const data = args[0] || {};
      let accepted = null;
      if (state.auth === 'accept') {
        accepted = (!Array.isArray(state.sessions) || state.sessions.includes(data.session)) &&
                   (!Array.isArray(state.accounts) || state.accounts.includes(data.isDemo));
        if (accepted) afterAuthorised(client, data.isDemo, data.session);
        else socket.disconnect(true);
      } else if (state.auth === 'refuse') {
        accepted = false;
        socket.disconnect(true);
      }
      emit('authorization', { client: client.id, session: data.session, isDemo: data.isDemo, accepted });
    } else if (name === 'orders/open') {
      answerOrder(client, args[0] || {}, t_us);
    }
    next();
  });

  socket.on('disconnect', (reason) => {
    if (client.chatter) clearInterval(client.chatter);
    clients.delete(client.id);
    emit('disconnect', { client: client.id, reason });
  });
});

commands({
  auth: async (cmd) => {
    if (cmd.mode !== undefined) state.auth = cmd.mode;
    if (cmd.sessions !== undefined) state.sessions = cmd.sessions;
    if (cmd.accounts !== undefined) state.accounts = cmd.accounts;
    return { ok: true };
  },
  balances: async (cmd) => {
    if (cmd.live !== undefined) state.balances.live = cmd.live;
    if (cmd.demo !== undefined) state.balances.demo = cmd.demo;
    let sent = 0;
    if (cmd.push) {
      for (const c of clients.values()) if (c.authorised && sendBalances(c)) sent++;
    }
    return { sent };
  },
  assets: async (cmd) => {
    state.assets = cmd.rows === undefined ? state.assets : cmd.rows;
    let sent = 0;
    if (cmd.push && state.assets) {
      for (const c of clients.values()) if (c.authorised && sendEvent(c, 'instruments/list', state.assets)) sent++;
    }
    return { sent };
  },
  emit: async (cmd) => {
    let sent = 0;
    for (const c of targets(cmd)) if (sendEvent(c, cmd.event, cmd.payload, cmd.binary !== false)) sent++;
    return { sent };
  },
  raw: async (cmd) => {
    let sent = 0;
    for (const c of targets(cmd)) {
      const ws = c.engine.transport && c.engine.transport.socket;
      if (!ws) continue;
      if (cmd.base64 !== undefined) ws.send(Buffer.from(cmd.base64, 'base64'), { binary: true });
      else ws.send(cmd.text);
      sent++;
    }
    return { sent };
  },
  desk: async (cmd) => {
    for (const k of ['on', 'profit', 'close_delay_ms']) if (cmd[k] !== undefined) state.desk[k] = cmd[k];
    if (cmd.outcomes !== undefined) state.desk.outcomes = cmd.outcomes.slice();
    return { ok: true };
  },
  desk_outcomes: async (cmd) => {
    state.desk.outcomes = (cmd.outcomes || []).slice();
    return { ok: true };
  },
  desk_close: async (cmd) => {
    const list = held.splice(0, held.length);
    for (const d of list) closeDeal(d.client, d.id, cmd.profit === undefined ? state.desk.profit : cmd.profit);
    return { closed: list.length };
  },
  desk_refund: async (cmd) => {
    const list = held.splice(0, held.length);
    const given = cmd.amount !== undefined && cmd.amount !== null;
    for (const d of list) refundDeal(d.client, d.id, given ? cmd.amount : d.amount);
    return { refunded: list.length };
  },
  desk_release: async () => {
    const list = late.splice(0, late.length);
    for (const send of list) send();
    return { released: list.length };
  },
  desk_orders: async () => ({ orders: opened }),
  clock: async () => ({ mono_us: nowUs() }),
  on_event: async (cmd) => {
    state.rules.push({ event: cmd.event, answer: cmd.answer, payload: cmd.payload, binary: cmd.binary, echo: cmd.echo });
    return { rule: state.rules.length };
  },
  chatter: async (cmd) => {
    let set = 0;
    for (const c of targets(cmd)) {
      if (c.chatter) clearInterval(c.chatter);
      c.chatter = null;
      if (cmd.interval_ms > 0) c.chatter = setInterval(() => sendEvent(c, 'chatter', undefined), cmd.interval_ms);
      set++;
    }
    return { set };
  },
  close: async (cmd) => {
    const list = targets(cmd);
    for (const c of list) c.socket.disconnect(true);
    return { closed: list.length };
  },
  drop: async (cmd) => {
    const list = targets(cmd);
    for (const c of list) {
      const ws = c.engine.transport && c.engine.transport.socket;
      if (ws && ws._socket) ws._socket.destroy();
    }
    return { dropped: list.length };
  },
  refuse: async (cmd) => {
    for (let i = 0; i < (cmd.count || 1); i++) state.refuse.push(cmd.status || 403);
    return { ok: true };
  },
  clients: async () => {
    const ids = Array.from(clients.keys());
    return { count: ids.length, ids, authorised: ids.filter((id) => clients.get(id).authorised) };
  },
  record: async (cmd) => {
    state.record = cmd.frames !== false;
    return { ok: true };
  },
});

server.listen(0, '127.0.0.1', () => ready({ port: server.address().port }));
