#pragma once
// Nagle's algorithm on the socket of a library that neither turns it off nor
// shows its socket. Such a library acknowledging each message of a burst in
// a small write of its own has the later acknowledgements held back until
// the peer acknowledges the earlier ones at the TCP level; a peer that waits
// for those acknowledgements before it sends more has nothing to send, so it
// acknowledges only when its delayed-acknowledgement timer fires (40 ms on
// Linux), and the burst stalls that long, more than once in a long burst.
#include <set>

namespace platform {

// The connected TCP sockets of this process whose peer port is `port`.
std::set<int> tcp_sockets_to(int port);

// Turns Nagle's algorithm off on the sockets to `port` that are not in
// `before` (those that a connection made since then opened); how many.
int no_delay_on_new_sockets_to(int port, const std::set<int>& before);

// Whether Nagle's algorithm is off on the socket.
bool no_delay(int fd);

}  // namespace platform
