'use strict';
// The far end of the benchmark's floor: the WebSocket server the broker peers
// are built on (tests/peers/ws_peer.js, TLS with the test CA's certificate),
// answering every text frame at once with the frame followed by the moment it
// arrived (process.hrtime in microseconds, the CLOCK_MONOTONIC the benchmark
// stamps with). Nothing is printed per frame.
//
// Ready line: {"event":"ready","port":<wss>,...}; command {"cmd":"clock"} -> {"mono_us":...}
const path = require('path');
const peers = path.join(__dirname, '..', 'tests', 'peers');
const { createWsPeer } = require(path.join(peers, 'ws_peer.js'));
const { commands, ready } = require(path.join(peers, 'lib', 'peer.js'));

const nowUs = () => Number(process.hrtime.bigint() / 1000n);

const peer = createWsPeer({
  onMessage(client, data, isBinary) {
    const t = nowUs();
    if (!isBinary) client.ws.send(data.toString('utf8') + ' ' + t);
    return true;
  },
});
commands(Object.assign({}, peer.handlers, { clock: async () => ({ mono_us: nowUs() }) }));
peer.listen().then((ports) => ready(ports), (e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
