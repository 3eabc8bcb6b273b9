#!/usr/bin/env bash
# The demo: lays out a stand-in server below build/demo (machine folder,
# Sametime folder, Domino data folder), installs Parlantis on it with
# prlconfig /INSTALL as an administrator would, plays sample chats in the
# stand-in Sametime server and shows the transcripts they left.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
scenarios="$top/platform/sametime/scenarios"
demo="$top/build/demo"

rm -rf "$demo"
echo "== dominosrv init $demo"
env_lines=$("$bin/dominosrv" init "$demo")
echo "$env_lines"
eval "$env_lines"
export DEBUG_OUTPUT="$demo/debug-output.txt"
"$bin/reg" query 'HKLM\SOFTWARE\Lotus\Sametime\Community Server'
echo

# The administrator puts the tool in a folder of its own; the install log and
# the log and file-transfer folders are created beside it.
install_dir="$demo/parlantis"
mkdir -p "$install_dir"
cp "$bin/prlconfig" "$install_dir/prlconfig"
echo "== prlconfig /INSTALL (no display, no NOTES_INI: the tool finds the server through the registry)"
status=0
(cd "$demo" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u NOTES_INI "$install_dir/prlconfig" /INSTALL) || status=$?
echo "exit code $status"
[ "$status" = 0 ] || exit 1
echo
echo "== The install log $install_dir/parlantis.log (UTF-16, shown as UTF-8)"
iconv -f UTF-16 -t UTF-8 "$install_dir/parlantis.log" | tr -d '\r'
echo
echo "== What the installation changed"
echo "-- sametime.ini"
tr -d '\r' < "$demo/sametime/sametime.ini"
echo "-- notes.ini ServerTasks"
grep -i '^ServerTasks=' "$demo/sametime/notes.ini" | tr -d '\r'
echo "-- stconfig.nsf"
"$bin/nsfdb" docs stconfig.nsf
echo "-- databases created from the templates"
for db in prlconfig.nsf prlchatlog5.nsf names.nsf; do
  echo "$db: $("$bin/nsfdb" title "$db"), replica ID $("$bin/nsfdb" replica "$db")"
done
echo

key='HKLM\SOFTWARE\Parlantis\Server'
echo "== What the demo adjusts: plain text beside XML, a 5-minute roll-over, the diagnostic trace"
"$bin/reg" add "$key" /v LogFileFormat /t REG_DWORD /d 3 /f >/dev/null
"$bin/reg" add "$key" /v LogFileInterval /t REG_DWORD /d 5 /f >/dev/null
"$bin/reg" add "$key" /v TraceSametime /t REG_DWORD /d 1 /f >/dev/null
"$bin/reg" add "$key" /v LogFileUpdateFTIndex /t REG_SZ /d 1 /f >/dev/null
"$bin/reg" add "$key" /v LogFileDebugLevel /t REG_SZ /d 3 /f >/dev/null
"$bin/reg" query "$key"
logs="$install_dir/logs"
transfers="$install_dir/files"

echo
echo "== The chat policy: groups in names.nsf, a rule and a disclaimer in the prlconfig.nsf the installer created"
"$bin/nsfdb" add names.nsf --form Group ListName="Equity Research" \
  Members@="CN=Ada Lovelace/OU=Sales/O=Velkora" >/dev/null
"$bin/nsfdb" add names.nsf --form Group ListName=Traders Members@="CN=Bob Byte/OU=Support/O=Velkora" >/dev/null
"$bin/nsfdb" add names.nsf --form Group ListName="Trading Desk" Members@="Traders" >/dev/null
"$bin/nsfdb" add prlconfig.nsf --form Rule rule.name="Research / Trading wall" rule.from="Equity Research" \
  rule.to="Trading Desk" rule.access=0 \
  rule.message="Chats between research and trading are not permitted: %s is behind an ethical wall." >/dev/null
"$bin/nsfdb" add prlconfig.nsf --form Disclaimer rule.name="Archive notice" rule.from="*/O=Velkora" rule.to="*" \
  rule.nway=1 rule.message="This chat with %s is recorded and archived." >/dev/null
"$bin/nsfdb" entries prlconfig.nsf '$vwWall'
"$bin/nsfdb" entries prlconfig.nsf '$vwDisclaimer'
echo "-- a rule whose text no view entry could carry is refused, the views stay usable:"
"$bin/nsfdb" add prlconfig.nsf --form Rule rule.name=Long rule.from='*' rule.to='*' rule.access=0 \
  rule.message="$(head -c 65500 /dev/zero | tr '\0' x)" || true

# The trace goes to the folder "trace" beside the host's executable.
mkdir -p "$bin/trace"
rm -f "$bin/trace/parlantis.txt"

echo
echo "== A host that offers an interface version the plug-in does not support"
"$bin/sthost" init --spi-version 13 || true

cd "$top"  # scenarios name files relative to the top folder
for scenario in two-party place-chat long-chat; do
  echo
  echo "== sthost play $scenario.scn"
  "$bin/sthost" play "$scenarios/$scenario.scn"
done

for scenario in ethical-wall place-wall; do
  echo
  echo "== sthost play $scenario.scn"
  "$bin/sthost" play "$scenarios/$scenario.scn"
done

echo
echo "== prlpolicy check: why was the chat from Ada to Bob refused?"
"$bin/prlpolicy" check "CN=Ada Lovelace/OU=Sales/O=Velkora" "CN=Bob Byte/OU=Support/O=Velkora" || true
echo
echo "== prlpolicy rules"
"$bin/prlpolicy" rules

echo
echo "== sthost play file-transfer.scn"
"$bin/sthost" play "$scenarios/file-transfer.scn"

echo
echo "== Transcript files in $logs"
ls -l "$logs"

first_txt=$(grep -l "Hi Bob" "$logs"/*.txt)
guid=$(basename "$first_txt" .txt)
chat_guid=${guid#prl5_}
echo
echo "== $guid.txt"
cat "$first_txt"
echo
echo "== ${guid}_single.xml"
cat "$logs/${guid}_single.xml"
transfer_log=$(ls "$logs"/*_file.xml | head -1)
echo
echo "== $(basename "$transfer_log")"
cat "$transfer_log"

echo
echo "== Copies of transferred files in $transfers"
ls -l "$transfers"
echo
echo "== xmllog check of every XML file"
"$bin/xmllog" check "$logs"/*.xml

echo
echo "== Diagnostic trace ($bin/trace/parlantis.txt): $(wc -l < "$bin/trace/parlantis.txt") lines, the first session start:"
grep -m1 -A12 'New session start' "$bin/trace/parlantis.txt"

echo
echo "== The Sametime services, registered with the sc command"
# Placeholders for the Sametime service processes: they only run until stopped.
for service in "ST Chat Logging" "ST File Transfer" "ST Places"; do
  "$bin/sc" create "$service" binPath= "/bin/sleep 3600" >/dev/null
done
"$bin/sc" start "ST Chat Logging" | grep -E 'SERVICE_NAME|STATE'
"$bin/sc" query "ST File Transfer" | grep -E 'SERVICE_NAME|STATE'

echo
echo "== The settings window of prlconfig, rendered offscreen"
"$bin/dialogshot" "$demo/prlconfig.png" 2>/dev/null
echo "(open the PNG to review the window; prlconfig itself opens it on a display)"
"$bin/sc" stop "ST Chat Logging" | grep -E 'STATE'

echo
echo "== The server task: dominosrv run starts nparlantis (task parlantis) from the Sametime folder"
log="$demo/sametime/data/console.log"
# The installer created the log database and listed the task in ServerTasks.
grep '^ServerTasks=' "$NOTES_INI"
"$bin/dominosrv" run >"$demo/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT

# Waits until FILE holds TEXT.
wait_for() {
  for _ in $(seq 1 150); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: '$2' did not appear in $1" >&2
  return 1
}
# Sends one console command and waits for its answer in FILE.
console() {
  echo "\$ dominosrv console \"$1\""
  "$bin/dominosrv" console "$1"
  [ -z "${2:-}" ] || wait_for "$2" "$3"
}

wait_for "$log" "Parlantis: Version 5.6.5 started"
console "tell parlantis import" "$log" "Parlantis: Import: "
console "tell parlantis pause" "$log" "Parlantis: Paused."
console "tell parlantis interval 30" "$log" "Import interval changed to 30 seconds"
console "show stat Velkora.Parlantis.*"
console "show tasks"
console "tell parlantis quit" "$log" "Parlantis: Shutdown"
kill "$server"
wait "$server" || true
trap - EXIT
echo
echo "== After the task stopped"
"$bin/dominosrv" console "show stat Velkora.Parlantis.Task.*"
echo
echo "== Console log of the server and the task ($log)"
grep -E 'Server:|Parlantis:' "$log" | cut -c22-
echo
echo "== Agent runs ($demo/sametime/data/agentruns.log)"
cat "$demo/sametime/data/agentruns.log"

echo
echo "== The log folder after the import (finished files moved into prlchatlog5.nsf)"
ls -l "$logs"
echo
echo "== The log database's views"
"$bin/nsfdb" entries prlchatlog5.nsf Chats
"$bin/nsfdb" entries prlchatlog5.nsf Transfers
echo
echo "\$ prlarchive search --text \"revenue costs\""
"$bin/prlarchive" search --text "revenue costs"
echo
echo "\$ prlarchive show $chat_guid"
"$bin/prlarchive" show "$chat_guid"
echo
echo "\$ prlarchive verify"
"$bin/prlarchive" verify
