#!/usr/bin/env bash
# By hand: wrk against our "/health" and against nginx giving the same head and body on another
# 127.0.0.1 port, in one run, keep-alive off on both sides, then a 1 GiB staged file through our GET
# and through nginx. The two take turns for several rounds; it prints the median requests/s and
# MB/s of each, the ratios, and every round.
# nginx runs as you with a private configuration in a temporary folder, never as the system service.
#
#   bench/lan-http-vs-nginx.sh [BUILD-FOLDER]   (default build/release, built with benchmarks)
#   PELLARO_WRK_DURATION (5s), PELLARO_WRK_ROUNDS (3) and PELLARO_FILE_ROUNDS (5) set the rounds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
duration=${PELLARO_WRK_DURATION:-5s}
rounds=${PELLARO_WRK_ROUNDS:-3}
file_rounds=${PELLARO_FILE_ROUNDS:-5}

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

# In the temporary folder, where the server stages too: the 1 GiB file is linked, not copied, and
# stays off a memory-backed runtime folder.
work=$(mktemp -d -t pellaro-bench-XXXXXX)
ours_pid=""
nginx_pid=""
staging=""
key=bench-large-file
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    # The end of its input stops our server cleanly, and it removes its staging folder itself.
    exec 3>&- 2>/dev/null || true
    if [ -n "$ours_pid" ]; then
        for _ in $(seq 50); do
            kill -0 "$ours_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$ours_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    # One that had to be killed leaves the 1 GiB file and its folder behind.
    if [ -n "$staging" ] && [ -d "$staging" ]; then
        rm -f "$staging/$key.enc"
        rmdir "$staging" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

mkfifo "$work/keep-open"
"$bench" --serve <"$work/keep-open" >"$work/ours.txt" &
ours_pid=$!
exec 3>"$work/keep-open"
for _ in $(seq 100); do
    [ -s "$work/ours.txt" ] && break
    sleep 0.1
done
read -r _ port _ token _ staging <"$work/ours.txt" || true
if [ -z "${port:-}" ] || [ "$port" = 0 ]; then
    echo "Our server did not start: $(cat "$work/ours.txt")" >&2
    exit 1
fi

# Our exact body, so nginx answers with the same bytes.
body=$(python3 -c '
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("GET", "/health", headers={"X-Pellaro-Auth": sys.argv[2]})
sys.stdout.write(c.getresponse().read().decode())' "$port" "$token")
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

mkdir -p "$work/nginx/logs" "$work/nginx/temp" "$work/nginx/files"
head -c 1073741824 /dev/zero >"$staging/$key.enc"
ln "$staging/$key.enc" "$work/nginx/files/$key" 2>/dev/null || cp "$staging/$key.enc" "$work/nginx/files/$key"
cat >"$work/nginx/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    # As Debian's own configuration has it: files go out with sendfile(2).
    sendfile on;
    tcp_nopush on;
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
# -e: its start-up messages too stay in the private folder, not the system's log.
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/health" && break
    if ! kill -0 "$nginx_pid" 2>/dev/null; then
        echo "nginx did not start:" >&2
        cat "$work/nginx/logs/error.log" >&2
        exit 1
    fi
    sleep 0.1
done
for server in "127.0.0.1:$port" "127.0.0.1:$nginx_port"; do
    answer=$(curl -s -H "X-Pellaro-Auth: $token" "http://$server/health")
    if [ "$answer" != "$body" ]; then
        echo "http://$server/health answered '$answer', not '$body'" >&2
        exit 1
    fi
done

# Requests/s; a run with failed or non-2xx requests does not count.
rate() {
    local report
    report=$(wrk -t2 -c32 -d"$duration" -H "Connection: close" "$@")
    if grep -Eq 'Socket errors|Non-2xx' <<<"$report"; then
        echo "wrk $*: requests failed" >&2
        echo "$report" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$report"
}
# MB/s of one whole download; a short or failed one stops the run.
speed() {
    local result code size rate
    result=$(curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$@")
    read -r code size rate <<<"$result"
    if [ "$code" != 200 ] || [ "$size" != 1073741824 ]; then
        echo "curl $*: status $code, $size bytes" >&2
        exit 1
    fi
    awk -v b="$rate" 'BEGIN { printf "%.1f", b / 1e6 }'
}

median() {
    tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The two servers take turns, round after round, so a machine that is busy for a while weighs on
# both alike; each row gives the median of its rounds.
report() {
    local what=$1 unit=$2 ours theirs
    ours=$(median <<<"$3")
    theirs=$(median <<<"$4")
    printf '%-10s Pellaro %9s %s  nginx %9s %s  ratio %s   (rounds: Pellaro %s; nginx %s)\n' "$what" \
        "$ours" "$unit" "$theirs" "$unit" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')" \
        "$3" "$4"
}

ours_rates="" theirs_rates=""
for _ in $(seq "$rounds"); do
    ours_rates+="$(rate -H "X-Pellaro-Auth: $token" "http://127.0.0.1:$port/health") "
    theirs_rates+="$(rate "http://127.0.0.1:$nginx_port/health") "
done
report /health req/s "$ours_rates" "$theirs_rates"

# A first download of each, uncounted, so that neither is timed reading the disk.
speed -H "X-Pellaro-Auth: $token" "http://127.0.0.1:$port/api/files/$key" >/dev/null
speed "http://127.0.0.1:$nginx_port/api/files/$key" >/dev/null
ours_speeds="" theirs_speeds=""
for _ in $(seq "$file_rounds"); do
    ours_speeds+="$(speed -H "X-Pellaro-Auth: $token" "http://127.0.0.1:$port/api/files/$key") "
    theirs_speeds+="$(speed "http://127.0.0.1:$nginx_port/api/files/$key") "
done
report "1 GiB GET" MB/s "$ours_speeds" "$theirs_speeds"
