"""The clients of bench/bench-ui-bounds.sh, against `wanmeter ui` at the
port given."""
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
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


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def with_tricklers(count, requests=20, spacing=0.5):
    """`count` clients that each send a byte of their headers a second and,
    when the host cuts one off, connect again at its next second, while a
    normal request is asked every `spacing` s."""
    # One socket a trickler here, beside this process's own files.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count + 64, hard), hard))
    slots = [None] * count
    told = {"408": 0, "503": 0, "closed": 0}
    done = threading.Event()

    def open_one():
        client = socket.create_connection(("127.0.0.1", port))
        client.setblocking(False)
        client.send((head + "X-Slow: ").encode())
        return client

    def trickle():
        watch = selectors.DefaultSelector()
        while not done.is_set():
            tick = time.monotonic()
            for i, client in enumerate(slots):
                if client is None:
                    try:
                        slots[i] = open_one()
                        watch.register(slots[i], selectors.EVENT_READ, i)
                    except OSError:
                        pass
                    continue
                try:
                    client.send(b"s")
                except OSError:
                    pass
            for key, _ in watch.select(0):
                client = slots[key.data]
                try:
                    said = client.recv(64)
                except OSError:
                    said = b""
                told["408" if b" 408 " in said[:13] else "503" if b" 503 " in said[:13] else "closed"] += 1
                watch.unregister(client)
                client.close()
                slots[key.data] = None
            done.wait(max(0.0, 1.0 - (time.monotonic() - tick)))
        for client in slots:
            if client is not None:
                client.close()

    worker = threading.Thread(target=trickle)
    worker.start()
    try:
        time.sleep(2)
        times = []
        for _ in range(requests):
            times.append(answer_time())
            time.sleep(spacing)
    finally:
        done.set()
        worker.join()
    print(f"{count:4d} trickling clients: normal request median {statistics.median(times) * 1000:.1f} ms, "
          f"p90 {percentile(times, 0.9) * 1000:.1f} ms, max {max(times) * 1000:.1f} ms "
          f"({len(times)} requests in {requests * spacing:.0f} s); tricklers cut off: {told['408']} with 408, "
          f"{told['503']} with 503 to make room, {told['closed']} closed")


trickler()
endless("endless headers", head.encode(), b"X-Endless: " + b"e" * 100 + b"\r\n")
endless("one endless header line", (head + "X-Endless: ").encode(), b"e" * 128)
endless("an endless request line", b"GET /", b"e" * 128)
for count in (0, 20, 100):
    with_silent(count)
# 1000 is beyond the host's 512 connections at once: the longest idle
# tricklers make room.
for count in (200, 500, 1000):
    with_tricklers(count)
