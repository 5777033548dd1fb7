#!/usr/bin/env python3
"""A TCP proxy on loopback that counts the bytes it forwards.

  byte_proxy.py TARGET_PORT LOG [--cut-after BYTES]

Listens on a free port of 127.0.0.1, prints that port on its first line of
standard output, and forwards every connection to 127.0.0.1:TARGET_PORT.
For every connection it appends to LOG a line "open" when it accepts it and
a line "close UP DOWN" when both directions have ended: the bytes it carried
from the client to the server (UP) and back (DOWN), the payload a network
would carry for them. The log is opened for appending, so it can be emptied
between two measured runs.

With --cut-after, a connection that has carried BYTES from the server to the
client is cut there, as a network that fails mid-answer cuts it: once the
client's side has acknowledged those bytes (so that DOWN is what it got),
both sockets are reset (SO_LINGER 0, then closed); the client sees its
answer end short with an error, the server a reset, and the line reads
"close UP DOWN cut". Every connection starts with a budget of its own.

A connection idle for 120 seconds is closed; the proxy itself runs until it
is killed.
"""
import argparse
import fcntl
import socket
import struct
import threading
import time

IDLE_SECONDS = 120
CHUNK = 1 << 16
# SO_LINGER on, zero seconds: close() sends a reset and drops unsent data.
RESET_ON_CLOSE = struct.pack("ii", 1, 0)
# Linux's SIOCOUTQ: the bytes of a TCP socket's send queue the peer has not
# acknowledged yet.
SIOCOUTQ = 0x5411
# How long a cut waits for the client to take what was sent before it.
DELIVERY_SECONDS = 10


def unacknowledged(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), SIOCOUTQ, b"\0" * 4))[0]


class Connection:
    """One client's connection and its server's, with what they carried."""

    def __init__(self, client, server, cut_after):
        self.client, self.server = client, server
        self.counts = [0, 0]
        self.cut_after = cut_after
        self.cut = threading.Event()

    def cut_both(self):
        """Resets both sockets at close and wakes the other direction's reader.

        First the bytes sent to the client are let reach it (its side has
        acknowledged them), so that the count is what the client received:
        a reset drops what a send queue still holds."""
        self.cut.set()
        deadline = time.monotonic() + DELIVERY_SECONDS
        try:
            while unacknowledged(self.client) > 0 and time.monotonic() < deadline:
                time.sleep(0.001)
        except OSError:
            pass
        for s in (self.client, self.server):
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET_ON_CLOSE)
                # Ends only the reading side: nothing goes to the peer before
                # the reset that close() sends.
                s.shutdown(socket.SHUT_RD)
            except OSError:
                pass

    def pump(self, source, sink, index):
        """Copies source to sink until the source ends, then ends the sink's
        writing side (not after a cut: the sockets are reset instead)."""
        limited = index == 1 and self.cut_after is not None
        try:
            while not self.cut.is_set():
                data = source.recv(CHUNK)
                if not data:
                    break
                if limited:
                    data = data[: self.cut_after - self.counts[1]]
                sink.sendall(data)
                self.counts[index] += len(data)
                if limited and self.counts[1] >= self.cut_after:
                    self.cut_both()
                    return
        except OSError:
            pass
        if self.cut.is_set():
            return
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, target_port, log, lock, cut_after):
    try:
        server = socket.create_connection(("127.0.0.1", target_port), timeout=IDLE_SECONDS)
    except OSError:
        client.close()
        with lock:
            log.write("close 0 0\n")
            log.flush()
        return
    client.settimeout(IDLE_SECONDS)
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection = Connection(client, server, cut_after)
    back = threading.Thread(target=connection.pump, args=(server, client, 1), daemon=True)
    back.start()
    connection.pump(client, server, 0)
    back.join()
    client.close()
    server.close()
    ending = " cut" if connection.cut.is_set() else ""
    with lock:
        log.write(f"close {connection.counts[0]} {connection.counts[1]}{ending}\n")
        log.flush()


def main():
    parser = argparse.ArgumentParser(description="A byte-counting TCP proxy on loopback.")
    parser.add_argument("target_port", type=int)
    parser.add_argument("log")
    parser.add_argument("--cut-after", type=int, metavar="BYTES",
                        help="reset a connection once it has carried BYTES to the client")
    args = parser.parse_args()
    if args.cut_after is not None and args.cut_after <= 0:
        parser.error("--cut-after needs a positive count")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    log = open(args.log, "a", encoding="ascii")
    lock = threading.Lock()
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        with lock:
            log.write("open\n")
            log.flush()
        threading.Thread(target=serve, args=(client, args.target_port, log, lock, args.cut_after),
                         daemon=True).start()


if __name__ == "__main__":
    main()
