#!/usr/bin/env bash
# Sets up the machine, builds the module and tiber-host, and runs the
# reference host on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqs_chg_errinfo tiber-host
build/release/tools/tiber-host run examples/host.xml examples/messages.jsonl
