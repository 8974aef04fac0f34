#!/usr/bin/env python3
"""Real TCP peers for the TCP link's tests, on the loopback interface.

Prints the port of its control listener on the first line of stdout and
serves it until stdin closes. Each line sent to the control port asks for
one peer and is answered "port N" (a listener on 127.0.0.1:N):

  refused             a port where nothing listens
  unanswered          a listener whose backlog is full: a connection to it
                      is never answered
  silent              accepts, reads and drops everything, sends nothing
  unread              accepts and never reads (the connection's buffers fill)
  close-after N       accepts, reads N bytes, then resets the connection
  echo [HEX]          accepts, sends HEX (bytes waiting before any request),
                      then sends back everything it reads
  send-close HEX      accepts, sends HEX and closes
"""
import socket
import struct
import sys
import threading


def listener(backlog=8):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s


def serve(s, talk):
    def run():
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=talk, args=(c,), daemon=True).start()
    threading.Thread(target=run, daemon=True).start()


def drain(c):
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass
    c.close()


kept = []  # sockets kept open for the life of the peer


def make(words):
    kind = words[0]
    if kind == "refused":
        s = listener()
        port = s.getsockname()[1]
        s.close()
        return port
    if kind == "unanswered":
        s = listener(0)
        kept.append(s)
        # Fill the accept queue with connections nobody accepts; further
        # handshakes are dropped, so a connect waits for its deadline.
        for _ in range(8):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(s.getsockname())
            except BlockingIOError:
                pass
            kept.append(c)
        return s.getsockname()[1]
    s = listener()
    kept.append(s)
    if kind == "silent":
        serve(s, drain)
    elif kind == "unread":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        serve(s, lambda c: kept.append(c))
    elif kind == "close-after":
        limit = int(words[1])

        def close_after(c):
            got = 0
            while got < limit:
                chunk = c.recv(min(65536, limit - got))
                if not chunk:
                    break
                got += len(chunk)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
        serve(s, close_after)
    elif kind == "echo":
        first = bytes.fromhex(words[1]) if len(words) > 1 else b""

        def echo(c):
            try:
                if first:
                    c.sendall(first)
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    c.sendall(chunk)
            except OSError:
                pass
            c.close()
        serve(s, echo)
    elif kind == "send-close":
        data = bytes.fromhex(words[1])

        def send_close(c):
            c.sendall(data)
            c.close()
        serve(s, send_close)
    else:
        raise ValueError(kind)
    return s.getsockname()[1]


def control(c):
    f = c.makefile("rwb", buffering=0)
    for line in f:
        words = line.decode().split()
        if not words:
            continue
        try:
            f.write(b"port %d\n" % make(words))
        except (ValueError, IndexError) as e:
            f.write(b"error %s\n" % str(e).encode())
    c.close()


def main():
    s = listener()
    serve(s, control)
    print(s.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
