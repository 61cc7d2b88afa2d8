'use strict';
// The smallest peer: answers "ping" commands; used to check the harness.
const { ready, commands } = require('./lib/peer');
commands({ ping: async (cmd) => ({ pong: cmd.value }) });
ready({ port: 0 });
