#!/usr/bin/env python3
"""A TCP proxy on loopback that counts the bytes it forwards.

  byte_proxy.py TARGET_PORT LOG

Listens on a free port of 127.0.0.1, prints that port on its first line of
standard output, and forwards every connection to 127.0.0.1:TARGET_PORT.
For every connection it appends to LOG a line "open" when it accepts it and
a line "close UP DOWN" when both directions have ended: the bytes it carried
from the client to the server (UP) and back (DOWN), the payload a network
would carry for them. The log is opened for appending, so it can be emptied
between two measured runs.

A connection idle for 120 seconds is closed; the proxy itself runs until it
is killed.
"""
import socket
import sys
import threading

IDLE_SECONDS = 120
CHUNK = 1 << 16


def pump(source, sink, counts, index):
    """Copies source to sink until the source ends, then ends the sink's writing side."""
    try:
        while True:
            data = source.recv(CHUNK)
            if not data:
                break
            sink.sendall(data)
            counts[index] += len(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve(client, target_port, log, lock):
    counts = [0, 0]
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
    back = threading.Thread(target=pump, args=(server, client, counts, 1), daemon=True)
    back.start()
    pump(client, server, counts, 0)
    back.join()
    client.close()
    server.close()
    with lock:
        log.write(f"close {counts[0]} {counts[1]}\n")
        log.flush()


def main():
    target_port, log_path = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    log = open(log_path, "a", encoding="ascii")
    lock = threading.Lock()
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        with lock:
            log.write("open\n")
            log.flush()
        threading.Thread(target=serve, args=(client, target_port, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
