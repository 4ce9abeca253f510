"""The clients of bench/bench-ui-bounds.sh, against `wanmeter ui` at the
port given."""
import os
import socket
import statistics
import subprocess
import sys
import time

# The Windows check of the same bounds reads an answer as these clients do.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host", "report", "views"))
from host_views import read_to_end as rest  # noqa: E402

port = int(sys.argv[1])
head = f"GET /api/plan HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"


def connect():
    client = socket.create_connection(("127.0.0.1", port))
    client.settimeout(15)
    return client


def status(data):
    return data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "(closed without a word)"


def answer_time():
    start = time.monotonic()
    client = connect()
    client.sendall((head + "\r\n").encode())
    data = rest(client)
    client.close()
    assert data.startswith(b"HTTP/1.1 200"), data[:80]
    return time.monotonic() - start


def trickler():
    client = connect()
    start = time.monotonic()
    client.sendall((head + "X-Slow: ").encode())
    sent = len(head) + 8
    client.setblocking(False)
    while time.monotonic() - start < 60:
        time.sleep(0.3)
        try:
            if client.recv(1, socket.MSG_PEEK) is not None:
                break
        except BlockingIOError:
            pass
        except OSError:
            break
        try:
            sent += client.send(b"s")
        except OSError:
            break
    held = time.monotonic() - start
    client.setblocking(True)
    print(f"trickler (1 byte / 300 ms): held {held:.2f} s, {sent} bytes sent, answered {status(rest(client))!r}")


def endless(what, start, piece):
    client = connect()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    begin = time.monotonic()
    sent = 0
    try:
        client.sendall(start)
        sent = len(start)
        while sent < 64 << 20:
            client.sendall(piece)
            sent += len(piece)
    except OSError as error:
        stopped = type(error).__name__
    else:
        stopped = "not stopped"
    took = time.monotonic() - begin
    print(f"{what}: {sent} bytes sent in {took:.3f} s before the host stopped it ({stopped}), "
          f"answered {status(rest(client))!r}")


def curl_time():
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                          f"http://127.0.0.1:{port}/api/plan"], capture_output=True, text=True, check=True)
    code, total = out.stdout.split()
    assert code == "200", out.stdout
    return float(total)


def with_silent(count):
    silent = [connect() for _ in range(count)]
    times = [answer_time() for _ in range(10)]
    curl = [curl_time() for _ in range(10)]
    print(f"{count:3d} silent clients: normal request median {statistics.median(times) * 1000:.1f} ms, "
          f"max {max(times) * 1000:.1f} ms; curl median {statistics.median(curl) * 1000:.1f} ms, "
          f"max {max(curl) * 1000:.1f} ms")
    start = time.monotonic()
    for client in silent:
        client.settimeout(30)
        rest(client)
    print(f"    the silent clients were closed {time.monotonic() - start:.2f} s after the requests")
    for client in silent:
        client.close()


trickler()
endless("endless headers", head.encode(), b"X-Endless: " + b"e" * 100 + b"\r\n")
endless("one endless header line", (head + "X-Endless: ").encode(), b"e" * 128)
endless("an endless request line", b"GET /", b"e" * 128)
for count in (0, 20, 100):
    with_silent(count)
