#!/usr/bin/env bash
# Builds the interface into ui/dist, installing its npm packages first (from
# the committed lock file) when they are missing or older than the lock file.
#   --install-only   only install the packages
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
if [ "${1:-}" != "--install-only" ]; then
  npm run --silent build
fi
