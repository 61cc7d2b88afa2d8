'use strict';
// A scripted Deriv WebSocket API for the tests (npm ws over TLS with the test
// CA certificate, 127.0.0.1 only): authorize, active_symbols, proposal (with
// its stream), buy, proposal_open_contract, balance, forget, forget_all,
// asset_index and ping, each reply carrying echo_req, msg_type and the
// request's req_id; errors tied to a request (an "error" member in its reply)
// and errors tied to none (pushed without a req_id).
//
// Ready line: {"event":"ready","port":<wss>,"wss_port":<wss>,"ws_port":<ws>}
//
// Events (besides those of ws_peer.js, whose "message" events are not printed):
//   {"event":"request","client":n,"msg_type":"proposal","req_id":..,"request":{...}}
//        every request but authorize, as received
//   {"event":"authorize","client":n,"req_id":..,"accepted":bool,"loginid":".."|null}
//        (the token itself is never printed)
//   {"event":"forget","client":n,"ids":[...]}   streams cancelled by forget or forget_all
//   {"event":"silenced","client":n,"msg_type":"authorize","req_id":..}   a request left unanswered
//   {"event":"desk_order","client":n,"order_id":<contract id>,"symbol":"frxEURUSD",
//    "display_name":"EUR/USD","contract_type":"CALL","amount":10,"duration":60,
//    "duration_unit":"s","held":bool,"t_us":..,"reply_us":..}   each contract bought
//
// Commands (JSON lines on stdin; with an "id" the reply comes back); besides
// those of ws_peer.js (send, close, drop, refuse, clients, ...):
//   {"cmd":"account","token":"T","loginid":"CR1001","currency":"USD","balance":10000}
//        adds (or replaces) the account of a token; "a1-good-token" (VRTC1001, USD,
//        10000) is there from the start
//   {"cmd":"symbols","list":[{"symbol":"R_10","display_name":"Volatility 10 Index",
//    "exchange_is_open":1,"payout":0.95}, ...]}   the active symbols and the payout
//        ratio of each (default 0.95)
//   {"cmd":"fail","call":"proposal","code":"MarketIsClosed","message":"..","times":1}
//        the next request(s) of that kind get this error in their reply
//   {"cmd":"silent","call":"balance","times":1}   the next request(s) of that kind get no reply
//   {"cmd":"hold","call":"authorize","times":1}   the next request(s) of that kind wait unanswered,
//        each announced by {"event":"held","client":n,"msg_type":..}, until "release"
//   {"cmd":"release","call":"authorize"}   handles every held request of that kind as if it had
//        just arrived (on a link still open); reply {"released":n}
//   {"cmd":"tamper","call":"buy","field":"buy.contract_id","raw":"NaN","times":1}
//        the next reply(ies) to that kind of request are the JSON text of the usual reply with
//        every value under the dotted field replaced by the raw text (no field: the whole frame
//        is the raw text); what the request does stays as usual (a contract is still bought);
//        event {"event":"tampered","client":n,"msg_type":"buy"}
//   a raw frame of any kind to the clients: "send" of ws_peer.js with "text"
//   {"cmd":"push_error","code":"RateLimit","message":".."}   an error tied to no request,
//        to every client (or "client":n); reply {"sent":n}
//   {"cmd":"stream_ms","ms":200}   how often a proposal stream sends an update (0: never)
//   {"cmd":"desk_outcomes","outcomes":[9.5,-10,"hold",...]}   profits of the next
//        contracts, in order ("hold": open until desk_close); default 9.5
//   {"cmd":"open_polls","count":0}  status queries a contract stays open before it expires
//   {"cmd":"desk_close","pnl":9.5}  expires every held contract with that profit; reply {"closed":n}
//   {"cmd":"desk_orders"}           reply {"orders":[desk_order, ...]}
//   {"cmd":"streams"}               reply {"open":[{"client":n,"id":"..","proposal_id":".."}, ...]}
//   {"cmd":"balance","loginid":"VRTC1001","balance":123}   sets an account's balance
//   {"cmd":"counts"}                reply {msg_type: requests received, ...}, however answered
//   {"cmd":"clock"}                 reply {"mono_us":..}
const { createWsPeer } = require('./ws_peer');
const {
  emit, ready, commands, clientsOf, argValue, nowUs, heldRequests, tamperRules, tamperText,
} = require('./lib/peer');

const round2 = (x) => Math.round(x * 100) / 100;

const accounts = new Map([['a1-good-token', { loginid: 'VRTC1001', currency: 'USD', balance: 10000 }]]);
let symbols = [
  { symbol: 'JD10', display_name: 'Jump 10 Index', exchange_is_open: 1, payout: 0.95 },
  { symbol: 'R_10', display_name: 'Volatility 10 Index', exchange_is_open: 1, payout: 0.95 },
  { symbol: 'frxEURUSD', display_name: 'EUR/USD', exchange_is_open: 0, payout: 0.8 },
];
const failures = [];  // {call, code, message, times}
const silences = [];  // {call, times}
const holds = heldRequests();  // by message type: {client, req}
const tampers = tamperRules();
let streamMs = 200;
let outcomes = [];
let openPolls = 0;
const proposals = new Map();  // proposal id -> {client, stream, amount, payout, symbol, contract_type, duration, unit}
const streams = new Map();    // stream id -> {client, proposal_id, timer, req}
const contracts = new Map();  // contract id -> {client, loginid, amount, profit, held, polls, expired}
const orders = [];
let nextProposal = 1;
let nextStream = 1;
let nextContract = 200001;
let nextTransaction = 900001;
const authorized = new Map();  // client id -> loginid
const counts = {};  // msg_type -> requests received

function takeRule(list, call) {
  const i = list.findIndex((r) => r.call === call);
  if (i < 0) return null;
  const rule = list[i];
  if (rule.times !== undefined && rule.times !== null) {
    rule.times -= 1;
    if (rule.times <= 0) list.splice(i, 1);
  }
  return rule;
}

function msgTypeOf(req) {
  for (const name of ['authorize', 'active_symbols', 'proposal_open_contract', 'proposal', 'buy', 'balance',
                      'forget_all', 'forget', 'asset_index', 'ping']) {
    if (Object.prototype.hasOwnProperty.call(req, name)) return name;
  }
  return null;
}

function send(client, obj) {
  if (client.ws.readyState === 1) client.ws.send(JSON.stringify(obj));
}

function message(req, msgType, body) {
  const out = Object.assign({ echo_req: req }, body, { msg_type: msgType });
  if (req.req_id !== undefined) out.req_id = req.req_id;
  return out;
}

// The reply to a request, tampered with when a test asked for it.
function reply(client, req, msgType, body) {
  const out = message(req, msgType, body);
  const rule = tampers.take(msgType);
  if (!rule) return send(client, out);
  emit('tampered', { client: client.id, msg_type: msgType });
  if (client.ws.readyState === 1) client.ws.send(tamperText(out, rule.field, rule.raw));
}

function replyError(client, req, msgType, code, message) {
  reply(client, req, msgType, { error: { code, message } });
}

function account(client) {
  const loginid = authorized.get(client.id);
  if (!loginid) return null;
  for (const a of accounts.values()) if (a.loginid === loginid) return a;
  return null;
}

function stopStream(id) {
  const s = streams.get(id);
  if (!s) return false;
  clearInterval(s.timer);
  streams.delete(id);
  return true;
}

function proposalBody(p, id, streamId) {
  const body = {
    proposal: {
      id, ask_price: p.amount, payout: p.payout, spot: 1000.5, spot_time: Math.floor(Date.now() / 1000),
      longcode: `Win payout if ${p.display_name} is ${p.contract_type === 'CALL' ? 'higher' : 'lower'} than the entry spot.`,
      display_value: String(p.amount), date_start: Math.floor(Date.now() / 1000),
    },
  };
  if (streamId) body.subscription = { id: streamId };
  return body;
}

function handleRequest(client, req, released = false) {
  const type = msgTypeOf(req);
  if (!released && holds.hold(type, { client, req }) > 0) {
    emit('held', { client: client.id, msg_type: type });
    return;
  }
  counts[type] = (counts[type] || 0) + 1;
  if (type !== 'authorize') emit('request', { client: client.id, msg_type: type, req_id: req.req_id ?? null, request: req });
  if (!type) {
    replyError(client, req, 'error', 'UnrecognisedRequest', 'Unrecognised request');
    return;
  }
  if (takeRule(silences, type)) {
    emit('silenced', { client: client.id, msg_type: type, req_id: req.req_id ?? null });
    return;
  }
  const failure = takeRule(failures, type);
  if (failure) {
    replyError(client, req, type, failure.code || 'InputValidationFailed', failure.message || 'Input validation failed');
    return;
  }
  const needsAuth = ['buy', 'balance', 'proposal_open_contract'];
  if (needsAuth.includes(type) && !account(client)) {
    replyError(client, req, type, 'AuthorizationRequired', 'Please log in.');
    return;
  }
  switch (type) {
    case 'authorize': {
      const acc = typeof req.authorize === 'string' ? accounts.get(req.authorize) : undefined;
      emit('authorize', { client: client.id, req_id: req.req_id ?? null, accepted: !!acc, loginid: acc ? acc.loginid : null });
      // The echo of the request is what the real API sends back; the token is in it.
      if (!acc) return replyError(client, req, type, 'InvalidToken', 'The token is invalid.');
      authorized.set(client.id, acc.loginid);
      return reply(client, req, type, {
        authorize: {
          loginid: acc.loginid, currency: acc.currency, balance: acc.balance, email: 'trader@example.test',
          fullname: 'Mr Trader', is_virtual: acc.loginid.startsWith('VR') ? 1 : 0, scopes: ['read', 'trade'],
        },
      });
    }
    case 'active_symbols':
      return reply(client, req, type, {
        active_symbols: symbols.map((s) => ({
          symbol: s.symbol, display_name: s.display_name, exchange_is_open: s.exchange_is_open,
          market: 'synthetic_index', submarket: 'random_index', is_trading_suspended: 0, pip: 0.001,
        })),
      });
    case 'proposal': {
      const sym = symbols.find((s) => s.symbol === req.symbol);
      if (!sym) return replyError(client, req, type, 'InvalidSymbol', `Symbol ${req.symbol} is invalid.`);
      if (!sym.exchange_is_open) return replyError(client, req, type, 'MarketIsClosed', 'This market is presently closed.');
      if (req.basis !== 'stake' || req.currency !== 'USD' || !['CALL', 'PUT'].includes(req.contract_type) ||
          typeof req.amount !== 'number' || !Number.isInteger(req.duration) || req.duration_unit !== 's') {
        return replyError(client, req, type, 'InputValidationFailed', 'Input validation failed: proposal');
      }
      if (req.duration < 15 || req.duration > 86400) {
        return replyError(client, req, type, 'OfferingsValidationError',
                          'Trading is not offered for this duration: choose between 15s and 1d.');
      }
      const id = 'p' + (nextProposal++).toString(16).padStart(8, '0') + '-' + client.id;
      const p = {
        client: client.id, amount: req.amount, payout: round2(req.amount * (1 + sym.payout)), symbol: sym.symbol,
        display_name: sym.display_name, contract_type: req.contract_type, duration: req.duration,
        unit: req.duration_unit, open: true,
      };
      proposals.set(id, p);
      let streamId = null;
      if (req.subscribe === 1) {
        streamId = 's' + (nextStream++).toString(16).padStart(8, '0');
        p.stream = streamId;
        const s = { client: client.id, proposal_id: id, timer: null };
        if (streamMs > 0) {
          s.timer = setInterval(() => {
            // Each update offers a fresh proposal id on the same stream.
            const updateId = 'p' + (nextProposal++).toString(16).padStart(8, '0') + '-' + client.id;
            proposals.set(updateId, Object.assign({}, p));
            send(client, message(req, type, proposalBody(p, updateId, streamId)));
          }, streamMs);
        }
        streams.set(streamId, s);
      }
      return reply(client, req, type, proposalBody(p, id, streamId));
    }
    case 'buy': {
      const p = proposals.get(req.buy);
      if (!p || p.client !== client.id || (p.stream && !streams.has(p.stream))) {
        return replyError(client, req, type, 'InvalidContractProposal',
                          'Process your trade again: this contract proposal is no longer valid.');
      }
      if (typeof req.price !== 'number' || req.price < p.amount) {
        return replyError(client, req, type, 'PriceMoved', 'The underlying market has moved too much since you priced the contract.');
      }
      const acc = account(client);
      if (acc.balance < p.amount) return replyError(client, req, type, 'InsufficientBalance', 'Your account balance is insufficient for this transaction.');
      const t_us = nowUs();
      acc.balance = round2(acc.balance - p.amount);
      proposals.delete(req.buy);
      const outcome = outcomes.length > 0 ? outcomes.shift() : 9.5;
      const id = nextContract++;
      const held = outcome === 'hold';
      contracts.set(id, {
        client: client.id, loginid: acc.loginid, amount: p.amount, profit: held ? null : outcome, held,
        polls: 0, expired: false, payout: p.payout,
      });
      reply(client, req, type, {
        buy: {
          balance_after: acc.balance, buy_price: p.amount, contract_id: id, longcode: 'contract', payout: p.payout,
          purchase_time: Math.floor(Date.now() / 1000), shortcode: `${p.contract_type}_${p.symbol}_${p.payout}`,
          start_time: Math.floor(Date.now() / 1000), transaction_id: nextTransaction++,
        },
      });
      const order = {
        client: client.id, order_id: id, symbol: p.symbol, display_name: p.display_name,
        contract_type: p.contract_type, amount: p.amount, duration: p.duration, duration_unit: p.unit, held,
        t_us, reply_us: nowUs(),
      };
      orders.push(order);
      emit('desk_order', order);
      return;
    }
    case 'proposal_open_contract': {
      const c = contracts.get(req.contract_id);
      if (!c) return replyError(client, req, type, 'InvalidContractId', 'Contract id is invalid.');
      c.polls += 1;
      if (!c.expired && !c.held && c.polls > openPolls) {
        c.expired = true;
        const acc = [...accounts.values()].find((a) => a.loginid === c.loginid);
        if (acc && c.profit > 0) acc.balance = round2(acc.balance + c.amount + c.profit);
      }
      const profit = c.expired ? c.profit : 0;
      return reply(client, req, type, {
        proposal_open_contract: {
          contract_id: req.contract_id, buy_price: c.amount, payout: c.payout, is_expired: c.expired ? 1 : 0,
          is_sold: c.expired ? 1 : 0, profit, status: !c.expired ? 'open' : (profit > 0 ? 'won' : 'lost'),
        },
      });
    }
    case 'balance': {
      const acc = account(client);
      return reply(client, req, type, { balance: { balance: acc.balance, currency: acc.currency, loginid: acc.loginid } });
    }
    case 'forget_all': {
      const kinds = Array.isArray(req.forget_all) ? req.forget_all : [req.forget_all];
      const ids = [];
      if (kinds.includes('proposal')) {
        for (const [id, s] of streams) if (s.client === client.id) { stopStream(id); ids.push(id); }
      }
      emit('forget', { client: client.id, ids });
      return reply(client, req, type, { forget_all: ids });
    }
    case 'forget': {
      const s = streams.get(req.forget);
      const ok = !!s && s.client === client.id && stopStream(req.forget);
      emit('forget', { client: client.id, ids: ok ? [req.forget] : [] });
      return reply(client, req, type, { forget: ok ? 1 : 0 });
    }
    case 'asset_index':
      return reply(client, req, type, { asset_index: symbols.map((s) => [s.symbol, s.display_name, []]) });
    case 'ping':
      return reply(client, req, type, { ping: 'pong' });
    default:
      return replyError(client, req, type, 'UnrecognisedRequest', 'Unrecognised request');
  }
}

const peer = createWsPeer({
  onMessage: (client, data, isBinary) => {
    if (isBinary) return true;
    let req;
    try {
      req = JSON.parse(data.toString('utf8'));
    } catch (e) {
      send(client, { error: { code: 'BadRequest', message: 'Invalid JSON' }, msg_type: 'error' });
      return true;
    }
    handleRequest(client, req);
    return true;
  },
  onClose: (client) => {
    authorized.delete(client.id);
    for (const [id, s] of streams) if (s.client === client.id) stopStream(id);
  },
}, { cert: argValue('--cert'), key: argValue('--key') });

Object.assign(peer.handlers, {
  account: async (cmd) => {
    accounts.set(cmd.token, { loginid: cmd.loginid, currency: cmd.currency || 'USD', balance: cmd.balance ?? 10000 });
    return { ok: true };
  },
  symbols: async (cmd) => {
    symbols = cmd.list.map((s) => Object.assign({ exchange_is_open: 1, payout: 0.95 }, s));
    return { ok: true };
  },
  fail: async (cmd) => {
    failures.push({ call: cmd.call, code: cmd.code, message: cmd.message, times: cmd.times ?? 1 });
    return { ok: true };
  },
  silent: async (cmd) => {
    silences.push({ call: cmd.call, times: cmd.times ?? 1 });
    return { ok: true };
  },
  hold: async (cmd) => {
    holds.add(cmd.call, cmd.times);
    return { ok: true };
  },
  release: async (cmd) => {
    const now = holds.release(cmd.call);
    for (const h of now) handleRequest(h.client, h.req, true);
    return { released: now.length };
  },
  tamper: async (cmd) => {
    tampers.add(cmd.call, cmd);
    return { ok: true };
  },
  push_error: async (cmd) => {
    const list = clientsOf(peer.clients, cmd);
    for (const c of list) send(c, { error: { code: cmd.code || 'RateLimit', message: cmd.message || 'Rate limit reached.' }, msg_type: 'error' });
    return { sent: list.length };
  },
  stream_ms: async (cmd) => {
    streamMs = cmd.ms;
    return { ok: true };
  },
  desk_outcomes: async (cmd) => {
    outcomes = cmd.outcomes.slice();
    return { ok: true };
  },
  open_polls: async (cmd) => {
    openPolls = cmd.count;
    return { ok: true };
  },
  desk_close: async (cmd) => {
    let closed = 0;
    for (const c of contracts.values()) {
      if (c.held) {
        c.held = false;
        c.profit = cmd.pnl;
        c.polls = openPolls;  // expires at its next status query
        closed += 1;
      }
    }
    return { closed };
  },
  desk_orders: async () => ({ orders }),
  streams: async () => ({
    open: [...streams.entries()].map(([id, s]) => ({ client: s.client, id, proposal_id: s.proposal_id })),
  }),
  balance: async (cmd) => {
    for (const a of accounts.values()) if (a.loginid === cmd.loginid) a.balance = cmd.balance;
    return { ok: true };
  },
  clock: async () => ({ mono_us: nowUs() }),
  counts: async () => Object.assign({}, counts),
});

commands(peer.handlers);
peer.listen().then((ports) => ready(ports), (e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
