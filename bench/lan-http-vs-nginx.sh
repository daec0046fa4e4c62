#!/usr/bin/env bash
# By hand: wrk against our "/health" and against nginx giving the same head and body on another
# 127.0.0.1 port, in one run, keep-alive off on both sides, then a 1 GiB staged file through our GET
# and through nginx. Prints requests/s and MB/s of each and the ratios.
# nginx runs as you with a private configuration in a temporary folder, never as the system service.
#
#   bench/lan-http-vs-nginx.sh [BUILD-FOLDER]   (default build/release, built with benchmarks)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
duration=${PELLARO_WRK_DURATION:-10s}

missing=()
for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    # Not in scripts/debian-packages.txt on purpose: Debian's nginx package starts a web server.
    echo "This comparison needs: sudo apt-get install -y wrk nginx-light curl" >&2
    exit 1
fi
bench="$build/bench/LanServerBench"
if [ ! -x "$bench" ]; then
    echo "Build the benchmarks first:" >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2
    exit 1
fi

work=$(mktemp -d "${XDG_RUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}/pellaro-bench-XXXXXX")
ours_pid=""
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/keep-open"
"$bench" --serve <"$work/keep-open" >"$work/ours.txt" &
ours_pid=$!
exec 3>"$work/keep-open"
for _ in $(seq 100); do
    [ -s "$work/ours.txt" ] && break
    sleep 0.1
done
read -r _ port _ token _ staging <"$work/ours.txt"

# Our exact body, so nginx answers with the same bytes.
body=$(python3 -c '
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("GET", "/health", headers={"X-Pellaro-Auth": sys.argv[2]})
sys.stdout.write(c.getresponse().read().decode())' "$port" "$token")
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

mkdir -p "$work/nginx/logs" "$work/nginx/temp" "$work/nginx/files"
key=bench-large-file
head -c 1073741824 /dev/zero >"$staging/$key.enc"
ln "$staging/$key.enc" "$work/nginx/files/$key" 2>/dev/null || cp "$staging/$key.enc" "$work/nginx/files/$key"
cat >"$work/nginx/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    server_tokens off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/temp;
    proxy_temp_path $work/nginx/temp;
    fastcgi_temp_path $work/nginx/temp;
    uwsgi_temp_path $work/nginx/temp;
    scgi_temp_path $work/nginx/temp;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx/files;
        location /api/files/ {
            alias $work/nginx/files/;
            default_type application/octet-stream;
            add_header Cache-Control "private, no-store";
        }
        location = /health {
            default_type application/json;
            add_header Cache-Control "private, no-store";
            return 200 '$body';
        }
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

rate() {
    wrk -t2 -c32 -d"$duration" -H "Connection: close" "$@" | awk '/^Requests\/sec:/ {print $2}'
}
ours=$(rate -H "X-Pellaro-Auth: $token" "http://127.0.0.1:$port/health")
theirs=$(rate "http://127.0.0.1:$nginx_port/health")
printf '/health  Pellaro %s req/s  nginx %s req/s  ratio %s\n' "$ours" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"

speed() {
    curl -s -o /dev/null -w '%{speed_download}' "$@" | awk '{ printf "%.1f", $1 / 1e6 }'
}
ours_file=$(speed -H "X-Pellaro-Auth: $token" "http://127.0.0.1:$port/api/files/$key")
theirs_file=$(speed "http://127.0.0.1:$nginx_port/api/files/$key")
printf '1 GiB GET  Pellaro %s MB/s  nginx %s MB/s  ratio %s\n' "$ours_file" "$theirs_file" \
    "$(awk -v a="$ours_file" -v b="$theirs_file" 'BEGIN { printf "%.2f", a / b }')"
exec 3>&-
