#!/usr/bin/env bash
# The bridge's benchmark, run on demand (not in CI). In one run:
#   1. wrk, 64 keep-alive connections, GET /status: the bridge against nginx
#      (one worker) answering the same body with the same headers;
#   2. hostile traffic: the latency of an authorized GET /status while 64
#      connections dribble their heads and 256 sit idle, against the same GET
#      on a quiet bridge; the peak memory added by 64 concurrent 8 MiB uploads;
#      300 MiB streamed after a 413, and whether the bridge still answers;
#   3. the print path: POST /print of a 576 x 3,600 receipt through the bridge
#      and the real CUPS spooler to a raw queue of a private scheduler, whose
#      device is a loopback socket; median answer time and its split.
# Usage: bash tools/bench/bridge-bench.sh [seconds per wrk run, default 10] [parts, default "1 2 3"]
#          [baseline tevara_bridge_test_server, for parts 1 and 3: measured in the same run]
#          [rounds of part 1, default 3: nginx, the bridge and the baseline in turn; medians]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
duration=${1:-10}
parts=${2:-1 2 3}
baseline_bin=${3:-}
rounds=${4:-3}
want() { [[ " $parts " == *" $1 "* ]]; }
for tool in wrk nginx cupsd lpadmin python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "bridge-bench: $tool is missing (bash tools/setup.sh installs it)" >&2; exit 1; }
done

cmake --preset linux >/dev/null
cmake --build --preset linux --target tevara_bridge_test_server -j2 >/dev/null
server_bin="$root/build/linux/tests/bridge/tevara_bridge_test_server"
work=$(mktemp -d /tmp/tevara-bridge-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
origin="https://shop.example.com"

# Starts a bridge; sets bridge_pid, bridge_port, token (and encode_ns).
start_bridge() {
  local fifo="$work/bridge-in-$1" out="$work/bridge-out-$1"
  mkfifo "$fifo"
  "$server_bin" "$origin" 17941 17990 ${2:-} <"$fifo" >"$out" &
  bridge_pid=$!
  pids+=("$bridge_pid")
  exec {keep}>"$fifo"   # keeps its standard input open
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  read -r bridge_port token encode_ns < <(head -n1 "$out")
}

# ---- 1. throughput against nginx ---------------------------------------------
start_bridge plain
if want 1; then
nginx_port=$((bridge_port + 1))
while (echo >/dev/tcp/127.0.0.1/$nginx_port) 2>/dev/null; do nginx_port=$((nginx_port + 1)); done
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /status {
      default_type "application/json; charset=utf-8";
      add_header Access-Control-Allow-Origin "$origin" always;
      add_header Access-Control-Allow-Methods "GET, POST, OPTIONS" always;
      add_header Access-Control-Allow-Headers "content-type, x-tevara-token" always;
      add_header Access-Control-Allow-Private-Network "true" always;
      add_header Access-Control-Max-Age "600" always;
      add_header Vary "Origin" always;
      return 200 '{"ok":true,"app":"tevara-desktop","version":"0.3.3","platform":"linux"}';
    }
  }
}
NGINX
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
sleep 0.5

# Prints "<requests/s> <p99 ms>" of one wrk run.
run_wrk() {
  wrk -t2 -c64 -d"${duration}s" --latency -H "Origin: $origin" -H "x-tevara-token: $token" \
    "http://127.0.0.1:$1/status" >"$work/wrk.txt"
  if grep -q "Non-2xx" "$work/wrk.txt"; then
    echo "bridge-bench: non-2xx answers from port $1" >&2
    cat "$work/wrk.txt" >&2
    exit 1
  fi
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
print(f"{rps:.0f} {p99:.3f}")
PY
}
# Rounds in turn (nginx, this bridge, the baseline bridge when given), so that
# the machine's other load falls on each alike; the medians of the rounds.
if [ -n "$baseline_bin" ]; then
  current_bin=$server_bin plain_port=$bridge_port plain_token=$token
  server_bin=$baseline_bin
  start_bridge baseline-status
  baseline_port=$bridge_port baseline_token=$token
  server_bin=$current_bin bridge_port=$plain_port token=$plain_token
fi
: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
  echo "nginx $(run_wrk "$nginx_port")" >>"$work/rounds.txt"
  echo "bridge $(run_wrk "$bridge_port")" >>"$work/rounds.txt"
  if [ -n "$baseline_bin" ]; then
    echo "baseline $(token=$baseline_token run_wrk "$baseline_port")" >>"$work/rounds.txt"
  fi
done
median_of() {
  python3 - "$work/rounds.txt" "$1" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.split()[0] == sys.argv[2]]
print(f"{statistics.median(float(r[1]) for r in rows):.0f}",
      f"{statistics.median(float(r[2]) for r in rows):.3f}")
PY
}
read -r bridge_rps bridge_p99 < <(median_of bridge)
read -r nginx_rps nginx_p99 < <(median_of nginx)
[ -z "$baseline_bin" ] || read -r baseline_rps baseline_p99 < <(median_of baseline)
fi

# ---- 2. hostile traffic ------------------------------------------------------
want 2 && python3 - "$bridge_port" "$token" "$origin" "$bridge_pid" >"$work/hostile.txt" <<'PY'
import socket, statistics, sys, threading, time
port, token, origin, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
auth = f"Origin: {origin}\r\nx-tevara-token: {token}\r\n"

def rss_kib(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field):
            return int(line.split()[1])

def get_status_ms():
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}Connection: close\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    assert data.startswith(b"HTTP/1.1 200"), data[:40]
    return (time.perf_counter() - start) * 1000

quiet = statistics.median(get_status_ms() for _ in range(50))
slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(64)]
for s in slow:
    s.sendall(b"GET /status HTTP/1.1\r\nX: ")
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(256)]
times = []
for round in range(50):
    for s in slow:
        try:
            s.sendall(b"a")
        except OSError:
            pass
    times.append(get_status_ms())
hostile_median, hostile_max = statistics.median(times), max(times)
for s in slow + idle:
    s.close()

# 64 concurrent uploads of 8 MiB (8,294,400-byte receipts 576 x 3,600).
time.sleep(0.5)
before = rss_kib("VmRSS:")
body = bytes(576 * 3600 * 4)
def upload(results):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"POST /print?width=576&height=3600 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}"
              f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode())
    s.sendall(body)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    results.append(data[:12])
    s.close()
results = []
threads = [threading.Thread(target=upload, args=(results,)) for _ in range(64)]
for t in threads: t.start()
for t in threads: t.join()
peak = rss_kib("VmHWM:")
answered = sum(1 for r in results if r.startswith(b"HTTP/1.1 200"))

# 300 MiB after a 413.
s = socket.create_connection(("127.0.0.1", port))
s.sendall(f"POST /drawer HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}Content-Length: 9000000\r\n\r\n".encode())
first = s.recv(4096)
sent = 0
chunk = b"GET /status HTTP/1.1\r\n\r\n" * 2730
try:
    while sent < 300 << 20:
        s.sendall(chunk)
        sent += len(chunk)
except OSError:
    pass
s.close()
alive = get_status_ms() >= 0
print(f"quiet_ms {quiet:.3f}")
print(f"hostile_median_ms {hostile_median:.3f}")
print(f"hostile_max_ms {hostile_max:.3f}")
print(f"rss_before_mib {before/1024:.1f}")
print(f"rss_peak_delta_mib {(peak-before)/1024:.1f}")
print(f"uploads_answered {answered}")
print(f"after_413 {first.split(b' ')[1].decode()} accepted_mib {sent/(1<<20):.1f} alive {alive}")
PY
kill "$bridge_pid" 2>/dev/null || true

# ---- 3. the print path -------------------------------------------------------
if want 3; then
# The printer: a loopback socket that notes when each job's last byte arrives.
python3 - "$work/printer" <<'PY' &
import socket, sys, time
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(8)
open(sys.argv[1] + ".port", "w").write(str(srv.getsockname()[1]))
log = open(sys.argv[1] + ".log", "a", buffering=1)
while True:
    c, _ = srv.accept()
    n = 0
    while True:
        d = c.recv(1 << 16)
        if not d: break
        n += len(d)
    log.write(f"{time.monotonic_ns()} {n}\n")
    c.close()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$work/printer.port" ] && break; sleep 0.1; done
# The private scheduler of tools/private-cups.sh with the raw queue Receipt
# on that socket.
exec {cups_fd}< <(exec bash "$root/tools/private-cups.sh" --queue Receipt \
  --device "socket://127.0.0.1:$(cat "$work/printer.port")")
pids+=($!)
read -r line <&"$cups_fd"
export CUPS_SERVER="${line#cups-server }"
# A stub that only reads the same request and answers, for the same client.
python3 - "$work/stub" <<'PY' &
import socket, sys
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(8)
open(sys.argv[1] + ".port", "w").write(str(srv.getsockname()[1]))
body = b'{"ok":true}'
answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
          b"Content-Length: %d\r\n\r\n" % len(body)) + body
chunk = bytearray(1 << 20)
while True:
    c, _ = srv.accept()
    buf = b""
    while True:
        while b"\r\n\r\n" not in buf:
            d = c.recv(1 << 16)
            if not d: break
            buf += d
        if b"\r\n\r\n" not in buf: break
        head, buf = buf.split(b"\r\n\r\n", 1)
        length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                      if l.lower().startswith(b"content-length")][0])
        left = length - len(buf)
        buf = b""
        while left > 0:
            n = c.recv_into(chunk, min(left, len(chunk)))
            if not n: break
            left -= n
        c.sendall(answer)
    c.close()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$work/stub.port" ] && break; sleep 0.1; done
# Measures the print path of the bridge test server $server_bin; LABEL names the result.
measure_print() {
start_bridge "spool-$1" --system-spooler
python3 - "$bridge_port" "$token" "$origin" "$work/bridge-out-spool-$1" "$work/printer.log" \
  "$encode_ns" "$(cat "$work/stub.port")" >"$work/print-$1.txt" <<'PY'
import os, socket, statistics, sys, time
port, token, origin, out, printer_log, encode_ns, stub_port = sys.argv[1:8]
port = int(port); encode_ms = int(encode_ns) / 1e6
width, height = 576, 3600
row = bytearray()
for x in range(width):
    row += b"\x00\x00\x00\xff" if x % 7 < 4 else b"\xff\xff\xff\xff"
white = b"\xff" * (width * 4)
body = b"".join(bytes(row) if (y % 24) < 12 else white for y in range(height))
head = (f"POST /print?width={width}&height={height}&printer=Receipt HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Origin: {origin}\r\nx-tevara-token: {token}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
conn = socket.create_connection(("127.0.0.1", port))
stub = socket.create_connection(("127.0.0.1", int(stub_port)))
rows = []
stub_ms = []
def lines(path):
    with open(path) as f:
        return f.read().splitlines()
def answer(sock):
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"}"):
        data += sock.recv(4096)
    return data
# The bridge and the stub take turns, with the same client and body, so that
# what else the machine does weighs on both alike; each starts after a pause
# in which the scheduler ends the job before.
for i in range(60):
    time.sleep(0.02)
    seen_spool = len([l for l in lines(out) if l.startswith("spooled")])
    seen_jobs = len(lines(printer_log)) if os.path.exists(printer_log) else 0
    t0 = time.monotonic_ns()
    conn.sendall(head + body)
    t_sent = time.monotonic_ns()
    data = answer(conn)
    t_answer = time.monotonic_ns()
    assert data.startswith(b"HTTP/1.1 200"), data
    for _ in range(200):
        spooled = [l for l in lines(out) if l.startswith("spooled")]
        jobs = lines(printer_log) if os.path.exists(printer_log) else []
        if len(spooled) > seen_spool and len(jobs) > seen_jobs:
            break
        time.sleep(0.01)
    _, s_start, s_end, status = spooled[seen_spool].split()
    t_printer = int(jobs[seen_jobs].split()[0])
    rows.append(((t_answer - t0) / 1e6, (t_sent - t0) / 1e6, (int(s_start) - t0) / 1e6,
                 (int(s_end) - int(s_start)) / 1e6, (t_printer - t0) / 1e6))
    time.sleep(0.02)
    t0 = time.monotonic_ns()
    stub.sendall(head + body)
    answer(stub)
    stub_ms.append((time.monotonic_ns() - t0) / 1e6)
warm = rows[3:]
med = lambda k: statistics.median(r[k] for r in warm)
stub_med = statistics.median(stub_ms[3:])
print(f"answer_ms {med(0):.1f}")
print(f"stub_answer_ms {stub_med:.1f}")
print(f"ratio_to_stub {med(0) / stub_med:.2f} (aim <= 2.5)")
print(f"sent_ms {med(1):.1f}")
print(f"receive_ms {med(2) - encode_ms:.1f}")
print(f"encode_ms {encode_ms:.1f}")
print(f"spool_ms {med(3):.1f}")
print(f"printer_last_byte_ms {med(4):.1f}")
print(f"samples {len(warm)}")
PY
kill "$bridge_pid" 2>/dev/null || true
}
measure_print now
if [ -n "$baseline_bin" ]; then
  current_bin=$server_bin
  server_bin=$baseline_bin
  measure_print baseline
  server_bin=$current_bin
  measure_print now-again
fi
fi

# ---- report ------------------------------------------------------------------
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
if want 1; then
  echo "== GET /status, wrk, 64 connections, ${duration}s each (same run) =="
  echo "bridge: $bridge_rps req/s, p99 $bridge_p99 ms"
  echo "nginx (1 worker): $nginx_rps req/s, p99 $nginx_p99 ms"
  echo "ratio: requests/s $(ratio "$bridge_rps" "$nginx_rps") of nginx (aim >= 1);" \
    "p99 $(ratio "$bridge_p99" "$nginx_p99") x nginx (aim <= 1)"
  if [ -n "$baseline_bin" ]; then
    echo "baseline bridge $baseline_bin: $baseline_rps req/s, p99 $baseline_p99 ms;" \
      "requests/s $(ratio "$baseline_rps" "$nginx_rps") of nginx, p99 $(ratio "$baseline_p99" "$nginx_p99") x nginx"
  fi
  echo "rounds (name, requests/s, p99 ms):"
  sed 's/^/  /' "$work/rounds.txt"
fi
if want 2; then
  echo "== hostile traffic =="
  cat "$work/hostile.txt"
fi
if want 3; then
  echo "== POST /print 576 x 3,600 to a raw CUPS queue (medians) =="
  cat "$work/print-now.txt"
  if [ -n "$baseline_bin" ]; then
    echo "== the same with the baseline server $baseline_bin, then this one again =="
    cat "$work/print-baseline.txt"
    echo "--"
    cat "$work/print-now-again.txt"
  fi
fi
