#!/usr/bin/env bash
# The browser bridge round trip with hyperfine, per message kind: a browser
# request (native-messaging frame) through TavroHost, and a Safari message
# through TavroSafariExtension, to the application's socket and back.
#   cold: nothing listens, TavroHost starts the application itself (the
#         application is stopped before every run);
#   warm: the application runs already.
# Messages: "hello", and "listJobs" on a queue of 512 rows (the bridge's
# list carries its capped share of them). Prints the mean of each and the
# cold/warm and host/Safari ratios.
#
# Usage: bench/bridge_round_trip.sh [BUILD-DIR]   (default build/bench:
#        cmake --preset bench && cmake --build build/bench --target
#        TavroHost TavroSafariExtension tavro-bench-bridge-app)
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
work=$(mktemp -d)
chmod 700 "$work"
mkdir -p "$work/bin" "$work/runtime" "$work/state"
chmod 700 "$work/runtime"
cp "$build/bin/TavroHost" "$build/bin/TavroSafariExtension" "$work/bin/"
cp "$build/bench/tavro-bench-bridge-app" "$work/bin/Tavro"
export XDG_RUNTIME_DIR="$work/runtime" TAVRO_TEST_BRIDGE_STATE="$work/state" TAVRO_TEST_BRIDGE_SEED_ROWS=512

cat > "$work/stop.sh" <<STOP
#!/usr/bin/env bash
if [ -f "$work/state/ready" ]; then
  pid=\$(cat "$work/state/ready"); rm -f "$work/state/ready"
  kill "\$pid" 2>/dev/null || true
  while kill -0 "\$pid" 2>/dev/null; do sleep 0.01; done
fi
STOP
chmod +x "$work/stop.sh"
cleanup() { "$work/stop.sh"; rm -rf "$work"; }
trap cleanup EXIT

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
for name, payload in {"hello": b'{"type":"hello","clientName":"bench"}', "listJobs": b'{"type":"listJobs"}'}.items():
    open(f"{work}/{name}.frame", "wb").write(struct.pack("<I", len(payload)) + payload)
    open(f"{work}/{name}.json", "wb").write(payload)
PY

run() {  # kind mode program input
  local kind=$1 mode=$2 program=$3 input=$4 extra=()
  if [ "$mode" = cold ]; then extra=(--prepare "$work/stop.sh" --runs 15); else extra=(--warmup 3 --runs 40); fi
  # Through the shell for the redirections; hyperfine subtracts its start.
  hyperfine --style none "${extra[@]}" --export-json "$work/$program-$kind-$mode.json" \
    "$work/bin/$program < $work/$input > /dev/null" >/dev/null
}

for kind in hello listJobs; do
  run "$kind" cold TavroHost "$kind.frame"
done
# Warm: the application started once by the host and left running.
"$work/bin/TavroHost" < "$work/hello.frame" > /dev/null
for kind in hello listJobs; do
  run "$kind" warm TavroHost "$kind.frame"
  run "$kind" warm TavroSafariExtension "$kind.json"
done

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def mean(program, kind, mode):
    return json.load(open(f"{work}/{program}-{kind}-{mode}.json"))["results"][0]["mean"] * 1000
print(f"{'message':10} {'host cold ms':>13} {'host warm ms':>13} {'cold/warm':>10} {'safari warm ms':>15} {'host/safari':>12}")
for kind in ("hello", "listJobs"):
    cold, warm = mean("TavroHost", kind, "cold"), mean("TavroHost", kind, "warm")
    safari = mean("TavroSafariExtension", kind, "warm")
    print(f"{kind:10} {cold:13.2f} {warm:13.2f} {cold / warm:10.1f} {safari:15.2f} {warm / safari:12.2f}")
PY
