#!/usr/bin/env bash
# Runs every benchmark, each beside its baseline in the same run, then prints
# one table of the ratios.   bench/run_all.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
export QUILLORY_BENCH_SUMMARY="$summary"

run() { echo; echo "== $*"; "$@"; }

run "$build/bench/quillory_bench_store"
run "$build/bench/quillory_bench_terms"
run "$build/bench/quillory_bench_spending"
run "$build/bench/quillory_bench_history"
run "$build/bench/quillory_bench_ledger"
run "$build/bench/quillory_bench_vault"
run "$build/bench/quillory_bench_first_unlock"
run "$build/bench/quillory_bench_dispatch"
run "$build/bench/quillory_bench_calendar"
run "$build/bench/quillory_bench_checker" "$build/quillory"
run "$build/bench/quillory_bench_transfer"
# The dev server's peak memory importing 63 MiB texts, valid and hostile.
run python3 "$root/bench/import_peak.py" "$build/quillory-devserver"
# The window benchmark starts its own Xvfb and D-Bus.
run "$build/bench/window/quillory_bench_window" "$build/bench/window/quillory_bench_probe" \
  "$build/bench/window/quillory_bench_bare_window"
run "$build/bench/window/quillory_bench_responsiveness"
run "$build/bench/window/quillory_bench_unlock_rows" 1000 5
run "$build/bench/window/quillory_bench_unlock_rows" 10000 3
run "$build/bench/window/quillory_bench_search_window" 5
QUILLORY_DEVSERVER="$build/quillory-devserver" run node "$root/bench/ui_rows_bench.mjs" 5
QUILLORY_DEVSERVER="$build/quillory-devserver" run node "$root/bench/ui_dashboard_bench.mjs" 7
QUILLORY_DEVSERVER="$build/quillory-devserver" run node "$root/bench/ui_search_bench.mjs" 9

# The embedded interface against its size budget, stored (Brotli) and plain.
node --input-type=module - "$root/ui/dist" >> "$summary" <<'JS'
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
const files = (dir) => readdirSync(dir).flatMap((f) => {
  const p = join(dir, f);
  return statSync(p).isDirectory() ? files(p) : [p];
});
let raw = 0, stored = 0;
for (const f of files(process.argv[2])) {
  const bytes = readFileSync(f);
  raw += bytes.length;
  stored += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
console.log(`interface stored, ${stored} B\t${(stored / 25600).toFixed(3)}\tbudget 25 KB\t<= 1`);
console.log(`interface uncompressed, ${raw} B\t${(raw / 81920).toFixed(3)}\tbudget 80 KB\t<= 1`);
JS

echo
echo "== Ratios (each against its baseline measured in this run)"
{ printf 'measure\tratio\tagainst\tgoal\n'; cat "$summary"; } | column -t -s $'\t'
