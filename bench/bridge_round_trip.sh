#!/usr/bin/env bash
# The browser bridge round trip, per message kind: a browser request
# (native-messaging frame) through TavroHost, and a Safari message through
# TavroSafariExtension, to the application's socket and back.
#   cold: nothing listens, TavroHost starts the application itself (the
#         application is stopped before the run);
#   warm: the application runs already.
# Messages: "hello", and "listJobs" on a queue of 512 rows (the bridge's
# list carries its capped share of them).
#
# The three modes (host cold, host warm, Safari warm) alternate within each
# round, the two warm ones swapping places every round, so load on the
# machine falls on all of them alike; every reply is checked (its type, its
# request, and for listJobs the number of rows the bridges' list holds).
# Prints, per message, the median time of each mode and the median and
# spread (min-max over the rounds) of the cold/warm and host/Safari ratios.
#
# Usage: bench/bridge_round_trip.sh [BUILD-DIR] [ROUNDS]   (default
#        build/bench and 15: cmake --preset bench && cmake --build
#        build/bench --target TavroHost TavroSafariExtension
#        tavro-bench-bridge-app)
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
rounds="${2:-15}"
work=$(mktemp -d)
chmod 700 "$work"
mkdir -p "$work/bin" "$work/runtime" "$work/state"
chmod 700 "$work/runtime"
cp "$build/bin/TavroHost" "$build/bin/TavroSafariExtension" "$work/bin/"
cp "$build/bench/tavro-bench-bridge-app" "$work/bin/Tavro"
export XDG_RUNTIME_DIR="$work/runtime" TAVRO_TEST_BRIDGE_STATE="$work/state" TAVRO_TEST_BRIDGE_SEED_ROWS=512

stop_application() {
  if [ -f "$work/state/ready" ]; then
    local pid
    pid=$(cat "$work/state/ready"); rm -f "$work/state/ready"
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  fi
}
cleanup() { stop_application; rm -rf "$work"; }
trap cleanup EXIT

# The bridges' list of the seeded queue: at most 32 unfinished rows and the
# latest 30 finished ones (256 of each kind are seeded).
expected_rows=62

python3 - "$work" "$rounds" "$expected_rows" <<'PY'
import json, os, signal, statistics, struct, subprocess, sys, time

work, rounds, expected_rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
host, safari = f"{work}/bin/TavroHost", f"{work}/bin/TavroSafariExtension"
messages = {
    "hello": {"type": "hello", "clientName": "bench", "protocolVersion": 2, "requestId": "bench-hello"},
    "listJobs": {"type": "listJobs", "protocolVersion": 2, "requestId": "bench-list"},
}

def stop_application():
    ready = f"{work}/state/ready"
    if not os.path.exists(ready):
        return
    pid = int(open(ready).read().split()[0])
    os.remove(ready)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)

def frames(data):
    out = []
    while len(data) >= 4:
        (size,) = struct.unpack("<I", data[:4])
        if len(data) < 4 + size:
            break
        out.append(json.loads(data[4:4 + size]))
        data = data[4 + size:]
    return out

def check(kind, reply, where):
    expected = "helloResult" if kind == "hello" else "jobs"
    if reply.get("type") != expected:
        sys.exit(f"{where} {kind}: expected {expected}, got {json.dumps(reply)[:300]}")
    if reply.get("requestId") != messages[kind]["requestId"]:
        sys.exit(f"{where} {kind}: the reply is not for this request: {json.dumps(reply)[:300]}")
    if kind == "listJobs" and len(reply.get("jobs", [])) != expected_rows:
        sys.exit(f"{where} {kind}: {len(reply.get('jobs', []))} rows, expected {expected_rows}")

def timed(program, payload):
    started = time.perf_counter()
    done = subprocess.run([program], input=payload, stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - started, done.stdout

def host_run(kind):
    body = json.dumps(messages[kind]).encode()
    seconds, output = timed(host, struct.pack("<I", len(body)) + body)
    replies = frames(output)
    if len(replies) != 1:
        sys.exit(f"TavroHost {kind}: {len(replies)} replies")
    check(kind, replies[0], "TavroHost")
    return seconds

def safari_run(kind):
    seconds, output = timed(safari, json.dumps(messages[kind]).encode())
    reply = json.loads(output)
    if reply.get("error") or len(reply.get("replies", [])) != 1:
        sys.exit(f"TavroSafariExtension {kind}: {json.dumps(reply)[:300]}")
    check(kind, reply["replies"][0], "TavroSafariExtension")
    return seconds

# One warm-up of each, application left running.
for kind in messages:
    host_run(kind)
    safari_run(kind)

times = {(kind, mode): [] for kind in messages for mode in ("cold", "warm", "safari")}
warm_modes = {"warm": host_run, "safari": safari_run}
for round_index in range(rounds):
    for kind in messages:
        stop_application()
        times[(kind, "cold")].append(host_run(kind))
        # The two warm modes swap places every round, so neither always
        # runs right after the application's start.
        order = ("warm", "safari") if round_index % 2 == 0 else ("safari", "warm")
        for mode in order:
            times[(kind, mode)].append(warm_modes[mode](kind))
stop_application()

def ratio(a, b):
    values = [x / y for x, y in zip(a, b)]
    return statistics.median(values), min(values), max(values)

print(f"{rounds} rounds, modes alternating within each round; every reply checked")
print(f"{'message':10} {'host cold ms':>13} {'host warm ms':>13} {'safari warm ms':>15} "
      f"{'cold/warm (min-max)':>22} {'host/safari (min-max)':>24}")
for kind in messages:
    cold, warm, saf = (times[(kind, m)] for m in ("cold", "warm", "safari"))
    cw, hs = ratio(cold, warm), ratio(warm, saf)
    print(f"{kind:10} {statistics.median(cold) * 1000:13.2f} {statistics.median(warm) * 1000:13.2f} "
          f"{statistics.median(saf) * 1000:15.2f} {cw[0]:8.2f} ({cw[1]:.2f}-{cw[2]:.2f}) "
          f"{hs[0]:10.2f} ({hs[1]:.2f}-{hs[2]:.2f})")
PY
