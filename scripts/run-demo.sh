#!/usr/bin/env bash
# Builds the station and starts it on a fresh embedded demo database, with its
# settings and its common data folder kept under build/demo. The demo reads
# its own settings file only (--settings): neither a user's nor the
# system-wide /etc/xdg/pickup-station/pickup-station.ini can change or block it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
demo="$PWD/build/demo"
mkdir -p "$demo/config/pickup-station" "$demo/data/Vekta Software"
./build/bin/pickup-demo-data "$demo/demo.db" --force   # a fresh demo each run
cat > "$demo/config/pickup-station/pickup-station.ini" <<INI
[Servers]
Principal=sqlite:$demo/demo.db
Mirror=localhost
Backup=sqlite:$demo/demo.db

[Paths]
CommonAppData=$demo/data
INI
chmod 600 "$demo/config/pickup-station/pickup-station.ini"
settings="$demo/config/pickup-station/pickup-station.ini"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the station on a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bin/pickup-station --settings "$settings"
fi
exec ./build/bin/pickup-station --settings "$settings"
