'use strict';
// A scripted Binance USD-M futures REST interface for the tests: HTTPS on
// 127.0.0.1 with the test CA certificate (PEER_CERT/PEER_KEY, or --cert/--key).
// Serves the spot connectivity check and the futures requests the program
// makes; checks every signed request on its own with Node's crypto (the API
// key header, the HMAC-SHA256 signature of the query and body with the key's
// secret, a timestamp within recvWindow of the peer's clock) and refuses one
// that fails with the exchange's error body. Keeps an order book of what was
// sent: market, stop-market and take-profit-market orders, their fills and
// their trades with realizedPnl, and the position of each symbol that the
// fills make (one-way mode). As the exchange does, a reduce-only order that
// has no position to reduce on its side is refused (-2022 "ReduceOnly Order
// is rejected."), and one that triggers after the position is gone expires.
//
// Ready line: {"event":"ready","port":<https>}
//
// Requests: GET /api/v3/ping; GET /fapi/v2/balance (signed); GET
// /fapi/v1/exchangeInfo; POST /fapi/v1/leverage (signed); GET
// /fapi/v1/ticker/bookTicker; POST /fapi/v1/order (signed); GET
// /fapi/v1/allOrders (signed); GET /fapi/v1/userTrades (signed).
//
// Events:
//   {"event":"request","method":"GET","path":"/fapi/v2/balance","query":[[name,value],...],
//    "raw_query":"...","api_key":"K"|null,"api_key_ok":bool,"signature_ok":bool|null,"t_us":..}
//        every request; api_key is the X-MBX-APIKEY header as received (null: none)
//   {"event":"refused","path":..,"status":400,"code":-1022,"msg":".."}         every error body sent
//   {"event":"order","order":{...record...},"params":{name: value}}            every new order
//   {"event":"desk_order","order_id":..,"symbol":..,"side":..,"type":"MARKET","quantity":"0.003",
//    "held":bool,"t_us":..,"reply_us":..}                                      every market order
//   {"event":"leverage","symbol":..,"leverage":20,"ok":bool}
//
// Commands (JSON lines on stdin; with an "id" the reply comes back):
//   {"cmd":"account","key":"K","secret":"S","balances":[{"asset":"USDT","balance":"12.5"}, ...]}
//   {"cmd":"symbols","list":[{"symbol":"BTCUSDT","quantityPrecision":3,"stepSize":"0.001",
//    "minQty":"0.001","marketMinQty":"0.001","notional":"100","bidPrice":"43000.1","askPrice":"43000.2"}]}
//   {"cmd":"ticker","list":[{"symbol":..,"bidPrice":..,"askPrice":..}]}   replaces the book ticker
//   {"cmd":"desk_outcomes","outcomes":[0, 8.5, [-1.5, 0.25], "hold", "expire",
//    {"code":-2019,"msg":"Margin is insufficient."}]}   the next market orders, in order: filled
//        with one trade of that realizedPnl (a list: one trade each), held open until desk_close,
//        expired unfilled, or refused with that error body; default 0 (a position opened)
//   {"cmd":"desk_close","pnl":8.5}        fills every held market order; reply {"closed":n}
//   {"cmd":"trigger","orderId":n,"pnl":5} fills a resting stop or take-profit order; reply {"ok":true},
//        or {"ok":false,"status":"EXPIRED"} for a reduce-only order whose position is gone
//   {"cmd":"cancel","orderId":n}          cancels a resting order
//   {"cmd":"refuse","path":"/fapi/v1/order","code":-4164,"msg":"..","status":400,"times":1,
//    "type":"STOP_MARKET"}   the next request(s) to that path (with "type": only new orders of
//        that type) get this error body
//   {"cmd":"tamper","path":"/fapi/v1/allOrders","field":"executedQty","raw":"NaN","times":1}
//        the next answer(s) to that path are the JSON text of the usual answer with every value
//        under the dotted field replaced by the raw text (no field: the whole body is the raw
//        text); what the request does stays as usual (an order is still taken)
//   {"cmd":"hold","path":"/fapi/v1/ticker/bookTicker","times":1}
//        the next request(s) to that path are held unanswered, each announced by
//        {"event":"held","path":..,"count":<held now>}, until "release"
//   {"cmd":"release","path":".."}        handles every held request of that path as if it had
//        just arrived (the book as it is now; a signed one may have left its recvWindow);
//        reply {"released":n}
//   {"cmd":"positions"}                   reply {"positions":{symbol: signed quantity}}
//   {"cmd":"book_after_ms","ms":1000}     from now on the realised profit of a fill is booked only this
//        long after an answer of /fapi/v1/allOrders first listed the order filled; until then its
//        trades give realizedPnl "0" (0: booked with the fill, as by default)
//   {"cmd":"leverage_refuse","symbols":["ETHUSDT"]}   leverage changes of those symbols fail
//   {"cmd":"ping","status":502}           how /api/v3/ping answers (502: the gateway's HTML page)
//   {"cmd":"clock_offset_ms","ms":-600000} the peer's clock runs this far from the wall clock
//   {"cmd":"desk_orders"}                 reply {"orders":[desk_order, ...]}
//   {"cmd":"orders"}                      reply {"orders":[record, ...]}  every order, oldest first
//   {"cmd":"trades"}                      reply {"trades":[...]}
//   {"cmd":"leverages"}                   reply {"leverage":{symbol: n}}
//   {"cmd":"counts"}                      reply {path: requests received, ...}, however answered
//   {"cmd":"clock"}                       reply {"mono_us":..}
const crypto = require('crypto');
const https = require('https');
const {
  emit, ready, commands, tlsOptions, argValue, nowUs, heldRequests, tamperRules, tamperText,
} = require('./lib/peer');


const accounts = new Map([
  ['vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A', {
    secret: 'NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j',
    balances: [{ asset: 'BNB', balance: '0.00000000' }, { asset: 'USDT', balance: '12.50000000' }],
  }],
]);
let symbols = [
  { symbol: 'BTCUSDT', quantityPrecision: 3, stepSize: '0.001', minQty: '0.001', marketMinQty: '0.001', notional: '100',
    bidPrice: '43000.1', askPrice: '43000.2' },
  { symbol: 'ETHUSDT', quantityPrecision: 3, stepSize: '0.001', minQty: '0.001', marketMinQty: '0.001', notional: '20',
    bidPrice: '2300.5', askPrice: '2300.6' },
  { symbol: 'DOGEUSDT', quantityPrecision: 0, stepSize: '1', minQty: '1', marketMinQty: '1', notional: '5',
    bidPrice: '0.08', askPrice: '0.0801' },
];
let ticker = null;  // null: from the symbols
let outcomes = [];
const refusals = [];  // {path, code, msg, status, times}
const holds = heldRequests();  // by path: {req, res, body}
const tampers = tamperRules();
const positions = new Map();  // symbol -> signed quantity (long > 0, short < 0)
let leverageRefused = new Set();
const leverage = {};
let pingStatus = 200;
let clockOffsetMs = 0;
let bookAfterMs = 0;
const orders = new Map();  // orderId -> record
const deskOrders = [];
const trades = [];
let nextOrderId = 4000001;
let nextTradeId = 700001;
const counts = {};  // path -> requests received

const peerNow = () => Date.now() + clockOffsetMs;

function tickerList() {
  if (ticker) return ticker;
  return symbols.map((s) => ({ symbol: s.symbol, bidPrice: s.bidPrice, bidQty: '5.000', askPrice: s.askPrice,
                               askQty: '3.000', time: peerNow() }));
}

function exchangeInfo() {
  return {
    timezone: 'UTC', serverTime: peerNow(), futuresType: 'U_MARGINED', rateLimits: [], exchangeFilters: [],
    assets: [{ asset: 'USDT', marginAvailable: true }],
    symbols: symbols.map((s) => ({
      symbol: s.symbol, pair: s.symbol, contractType: 'PERPETUAL', status: 'TRADING', baseAsset: s.symbol.replace('USDT', ''),
      quoteAsset: 'USDT', marginAsset: 'USDT', pricePrecision: 2, quantityPrecision: s.quantityPrecision,
      filters: [
        { filterType: 'PRICE_FILTER', minPrice: '0.01', maxPrice: '1000000', tickSize: '0.01' },
        { filterType: 'LOT_SIZE', stepSize: s.stepSize, maxQty: '1000', minQty: s.minQty },
        { filterType: 'MARKET_LOT_SIZE', stepSize: s.stepSize, maxQty: '120', minQty: s.marketMinQty },
        { filterType: 'MAX_NUM_ORDERS', limit: 200 },
        { filterType: 'MIN_NOTIONAL', notional: s.notional },
        { filterType: 'PERCENT_PRICE', multiplierUp: '1.0500', multiplierDown: '0.9500', multiplierDecimal: '4' },
      ],
      orderTypes: ['LIMIT', 'MARKET', 'STOP', 'STOP_MARKET', 'TAKE_PROFIT', 'TAKE_PROFIT_MARKET', 'TRAILING_STOP_MARKET'],
      timeInForce: ['GTC', 'IOC', 'FOK', 'GTX'],
    })),
  };
}

function send(res, status, body, headers = {}) {
  let text = typeof body === 'string' ? body : JSON.stringify(body);
  if (res.tamper && status === 200) text = tamperText(body, res.tamper.field, res.tamper.raw);
  res.writeHead(status, Object.assign({ 'Content-Type': typeof body === 'string' ? 'text/html' : 'application/json' }, headers));
  res.end(text);
}

function refuse(res, path, status, code, msg) {
  emit('refused', { path, status, code, msg });
  send(res, status, { code, msg });
}

function takeRefusal(path, params) {
  const i = refusals.findIndex((r) => r.path === path && (!r.type || r.type === params.get('type')));
  if (i < 0) return null;
  const r = refusals[i];
  r.times -= 1;
  if (r.times <= 0) refusals.splice(i, 1);
  return r;
}

// Checks a signed request as the exchange does; returns the account or sends the refusal.
function checkSigned(req, res, path, rawQuery, body, params) {
  const key = req.headers['x-mbx-apikey'];
  if (!key) {
    refuse(res, path, 401, -2014, 'API-key format invalid.');
    return null;
  }
  const account = accounts.get(key);
  if (!account) {
    refuse(res, path, 401, -2015, 'Invalid API-key, IP, or permissions for action.');
    return null;
  }
  const total = rawQuery + body;
  const at = total.lastIndexOf('signature=');
  const signature = params.get('signature');
  if (at < 0 || !signature) {
    refuse(res, path, 400, -1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.");
    return null;
  }
  const payload = total.slice(0, at).replace(/&$/, '');
  const expected = crypto.createHmac('sha256', account.secret).update(payload).digest('hex');
  const given = Buffer.from(signature, 'utf8');
  const wanted = Buffer.from(expected, 'utf8');
  if (given.length !== wanted.length || !crypto.timingSafeEqual(given, wanted)) {
    refuse(res, path, 400, -1022, 'Signature for this request is not valid.');
    return null;
  }
  const timestamp = Number(params.get('timestamp'));
  const recvWindow = params.has('recvWindow') ? Number(params.get('recvWindow')) : 5000;
  if (!Number.isFinite(timestamp) || !(recvWindow > 0 && recvWindow <= 60000)) {
    refuse(res, path, 400, -1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
    return null;
  }
  const now = peerNow();
  if (timestamp < now - recvWindow || timestamp > now + 1000) {
    refuse(res, path, 400, -1021, 'Timestamp for this request is outside of the recvWindow.');
    return null;
  }
  return account;
}

function decimals(text) {
  const i = String(text).indexOf('.');
  return i < 0 ? 0 : String(text).length - i - 1;
}

const lots = (x) => Math.round(x * 1e8) / 1e8;

// Whether a reduce-only order on this side has a position to reduce.
function reduces(symbol, side) {
  const position = positions.get(symbol) || 0;
  return side === 'SELL' ? position > 0 : position < 0;
}

function fill(order, pnls) {
  const list = Array.isArray(pnls) ? pnls : [pnls];
  const price = order.side === 'BUY' ? order._ask : order._bid;
  const position = positions.get(order.symbol) || 0;
  let quantity = Number(order.origQty);
  if (order.reduceOnly) quantity = Math.min(quantity, Math.abs(position));
  positions.set(order.symbol, lots(position + (order.side === 'BUY' ? quantity : -quantity)));
  order.status = 'FILLED';
  order.executedQty = order.origQty;
  order.avgPrice = price;
  order.updateTime = peerNow();
  list.forEach((pnl, i) => {
    trades.push({
      symbol: order.symbol, id: nextTradeId++, orderId: order.orderId, side: order.side, price,
      qty: i === 0 ? order.origQty : '0', realizedPnl: String(pnl), marginAsset: 'USDT', quoteQty: '0',
      commission: '0.01', commissionAsset: 'USDT', time: peerNow(), positionSide: 'BOTH', buyer: order.side === 'BUY',
      maker: false,
    });
  });
}

// A trade as the trade list shows it now: without its realised profit while
// that is not booked yet.
function booked(trade) {
  const listedUs = orders.get(trade.orderId)._listedFilledUs;
  if (bookAfterMs === 0 || (listedUs !== undefined && nowUs() - listedUs >= bookAfterMs * 1000)) return trade;
  return Object.assign({}, trade, { realizedPnl: '0' });
}

function publicRecord(order) {
  const out = {};
  for (const [k, v] of Object.entries(order)) if (!k.startsWith('_')) out[k] = v;
  return out;
}

function newOrder(res, path, params) {
  const p = Object.fromEntries(params.entries());
  delete p.signature;
  delete p.timestamp;
  delete p.recvWindow;
  const sym = symbols.find((s) => s.symbol === p.symbol);
  if (!sym) return refuse(res, path, 400, -1121, 'Invalid symbol.');
  if (!['BUY', 'SELL'].includes(p.side)) return refuse(res, path, 400, -1117, 'Invalid side.');
  const type = p.type;
  if (!['MARKET', 'STOP_MARKET', 'TAKE_PROFIT_MARKET'].includes(type)) return refuse(res, path, 400, -1116, 'Invalid orderType.');
  const closePosition = p.closePosition === 'true';
  if (!closePosition) {
    const qty = Number(p.quantity);
    if (!p.quantity || !Number.isFinite(qty) || qty <= 0) return refuse(res, path, 400, -1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    if (decimals(p.quantity) > sym.quantityPrecision) return refuse(res, path, 400, -1111, 'Precision is over the maximum defined for this asset.');
    if (qty < Number(type === 'MARKET' ? sym.marketMinQty : sym.minQty)) return refuse(res, path, 400, -4003, 'Quantity less than or equal to zero.');
  }
  if (type !== 'MARKET' && !(Number(p.stopPrice) > 0)) {
    return refuse(res, path, 400, -1102, "Mandatory parameter 'stopPrice' was not sent, was empty/null, or malformed.");
  }
  if (p.reduceOnly === 'true' && !reduces(p.symbol, p.side)) {
    return refuse(res, path, 400, -2022, 'ReduceOnly Order is rejected.');
  }
  const t_us = nowUs();
  let outcome = 0;
  if (type === 'MARKET') {
    outcome = outcomes.length > 0 ? outcomes.shift() : 0;
    if (outcome && typeof outcome === 'object' && !Array.isArray(outcome)) {
      return refuse(res, path, outcome.status || 400, outcome.code, outcome.msg);
    }
  }
  const ticks = tickerList().find((t) => t.symbol === p.symbol) || {};
  const order = {
    orderId: nextOrderId++, symbol: p.symbol, status: 'NEW', clientOrderId: 'x-' + crypto.randomBytes(6).toString('hex'),
    price: '0', avgPrice: '0.00000', origQty: p.quantity || '0', executedQty: '0', cumQuote: '0', timeInForce: 'GTC',
    type, reduceOnly: p.reduceOnly === 'true', closePosition, side: p.side, positionSide: 'BOTH',
    stopPrice: p.stopPrice || '0', workingType: 'CONTRACT_PRICE', origType: type, updateTime: peerNow(),
    _ask: ticks.askPrice, _bid: ticks.bidPrice,
  };
  orders.set(order.orderId, order);
  const held = outcome === 'hold';
  if (type === 'MARKET') {
    if (outcome === 'expire') order.status = 'EXPIRED';
    else if (!held) fill(order, outcome);
  }
  emit('order', { order: publicRecord(order), params: p });
  send(res, 200, publicRecord(order));
  if (type === 'MARKET') {
    const desk = { order_id: order.orderId, symbol: order.symbol, side: order.side, type, quantity: order.origQty, held,
                   t_us, reply_us: nowUs() };
    deskOrders.push(desk);
    emit('desk_order', desk);
  }
}

function handle(req, res, body, released = false) {
  const url = new URL(req.url, 'https://placeholder');
  const path = url.pathname;
  const count = released ? 0 : holds.hold(path, { req, res, body });
  if (count > 0) {
    emit('held', { path, count });
    return;
  }
  const rawQuery = url.search.startsWith('?') ? url.search.slice(1) : '';
  const params = new URLSearchParams(rawQuery + (body ? (rawQuery ? '&' : '') + body : ''));
  const signedPaths = ['/fapi/v2/balance', '/fapi/v1/leverage', '/fapi/v1/order', '/fapi/v1/allOrders', '/fapi/v1/userTrades'];
  const signed = signedPaths.includes(path);
  counts[path] = (counts[path] || 0) + 1;
  const record = {
    method: req.method, path, query: [...params.entries()], raw_query: rawQuery,
    api_key: req.headers['x-mbx-apikey'] === undefined ? null : req.headers['x-mbx-apikey'],
    api_key_ok: accounts.has(req.headers['x-mbx-apikey']), t_us: nowUs(),
  };
  if (path === '/api/v3/ping' && req.method === 'GET') {
    emit('request', Object.assign(record, { signature_ok: null }));
    if (pingStatus === 502) {
      return send(res, 502, '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n');
    }
    if (pingStatus !== 200) return send(res, pingStatus, 'Service Unavailable');
    return send(res, 200, {});
  }
  let account = null;
  if (signed) {
    account = checkSigned(req, res, path, rawQuery, body, params);
    emit('request', Object.assign(record, { signature_ok: account !== null }));
    if (!account) return;
  } else {
    emit('request', Object.assign(record, { signature_ok: null }));
  }
  const scripted = takeRefusal(path, params);
  if (scripted) return refuse(res, path, scripted.status || 400, scripted.code, scripted.msg);
  res.tamper = tampers.take(path);
  const route = req.method + ' ' + path;
  switch (route) {
    case 'GET /fapi/v2/balance':
      return send(res, 200, account.balances.map((b) => Object.assign({
        accountAlias: 'SgsR', crossWalletBalance: b.balance, crossUnPnl: '0.00000000', availableBalance: b.balance,
        maxWithdrawAmount: b.balance, marginAvailable: true, updateTime: peerNow(),
      }, b)));
    case 'GET /fapi/v1/exchangeInfo':
      return send(res, 200, exchangeInfo());
    case 'GET /fapi/v1/ticker/bookTicker':
      return send(res, 200, tickerList());
    case 'POST /fapi/v1/leverage': {
      const symbol = params.get('symbol');
      const lev = Number(params.get('leverage'));
      const ok = symbols.some((s) => s.symbol === symbol) && !leverageRefused.has(symbol) && lev >= 1 && lev <= 125;
      emit('leverage', { symbol, leverage: lev, ok });
      if (!ok) return refuse(res, path, 400, -4028, `Leverage ${params.get('leverage')} is not valid`);
      leverage[symbol] = lev;
      return send(res, 200, { leverage: lev, maxNotionalValue: '1000000', symbol });
    }
    case 'POST /fapi/v1/order':
      return newOrder(res, path, params);
    case 'GET /fapi/v1/allOrders': {
      const symbol = params.get('symbol');
      const from = params.has('orderId') ? Number(params.get('orderId')) : 0;
      const listed = [...orders.values()].filter((o) => o.symbol === symbol && o.orderId >= from);
      for (const o of listed) if (o.status === 'FILLED' && o._listedFilledUs === undefined) o._listedFilledUs = nowUs();
      return send(res, 200, listed.map(publicRecord));
    }
    case 'GET /fapi/v1/userTrades': {
      const symbol = params.get('symbol');
      const id = params.has('orderId') ? Number(params.get('orderId')) : null;
      return send(res, 200, trades.filter((t) => t.symbol === symbol && (id === null || t.orderId === id)).map(booked));
    }
    default:
      return refuse(res, path, 404, -5000, 'Path ' + path + ', Method ' + req.method + ' is invalid');
  }
}

const server = https.createServer(tlsOptions({ cert: argValue('--cert'), key: argValue('--key') }), (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    try {
      handle(req, res, Buffer.concat(chunks).toString('utf8'));
    } catch (e) {
      send(res, 500, { code: -1000, msg: String(e && e.message || e) });
    }
  });
});

commands({
  account: async (cmd) => {
    accounts.set(cmd.key, { secret: cmd.secret, balances: cmd.balances || [{ asset: 'USDT', balance: '100.00000000' }] });
    return { ok: true };
  },
  symbols: async (cmd) => {
    symbols = cmd.list;
    return { ok: true };
  },
  ticker: async (cmd) => {
    ticker = cmd.list;
    return { ok: true };
  },
  desk_outcomes: async (cmd) => {
    outcomes = cmd.outcomes.slice();
    return { ok: true };
  },
  desk_close: async (cmd) => {
    let closed = 0;
    for (const o of orders.values()) {
      if (o.type === 'MARKET' && o.status === 'NEW') {
        fill(o, cmd.pnl);
        closed += 1;
      }
    }
    return { closed };
  },
  trigger: async (cmd) => {
    const o = orders.get(cmd.orderId);
    if (!o || o.status !== 'NEW') return { ok: false };
    if (o.reduceOnly && !reduces(o.symbol, o.side)) {
      o.status = 'EXPIRED';
      return { ok: false, status: o.status };
    }
    fill(o, cmd.pnl);
    return { ok: true };
  },
  cancel: async (cmd) => {
    const o = orders.get(cmd.orderId);
    if (!o || o.status !== 'NEW') return { ok: false };
    o.status = 'CANCELED';
    return { ok: true };
  },
  refuse: async (cmd) => {
    refusals.push({
      path: cmd.path, code: cmd.code, msg: cmd.msg, status: cmd.status || 400, times: cmd.times || 1, type: cmd.type,
    });
    return { ok: true };
  },
  tamper: async (cmd) => {
    tampers.add(cmd.path, cmd);
    return { ok: true };
  },
  hold: async (cmd) => {
    holds.add(cmd.path, cmd.times);
    return { ok: true };
  },
  release: async (cmd) => {
    const now = holds.release(cmd.path);
    for (const h of now) {
      try {
        handle(h.req, h.res, h.body, true);
      } catch (e) {
        send(h.res, 500, { code: -1000, msg: String(e && e.message || e) });
      }
    }
    return { released: now.length };
  },
  positions: async () => ({ positions: Object.fromEntries(positions) }),
  leverage_refuse: async (cmd) => {
    leverageRefused = new Set(cmd.symbols || []);
    return { ok: true };
  },
  ping: async (cmd) => {
    pingStatus = cmd.status;
    return { ok: true };
  },
  book_after_ms: async (cmd) => {
    bookAfterMs = cmd.ms;
    return { ok: true };
  },
  clock_offset_ms: async (cmd) => {
    clockOffsetMs = cmd.ms;
    return { ok: true };
  },
  desk_orders: async () => ({ orders: deskOrders }),
  orders: async () => ({ orders: [...orders.values()].map(publicRecord) }),
  trades: async () => ({ trades }),
  leverages: async () => ({ leverage }),
  clock: async () => ({ mono_us: nowUs() }),
  counts: async () => Object.assign({}, counts),
});

server.listen(0, '127.0.0.1', () => ready({ port: server.address().port }));
