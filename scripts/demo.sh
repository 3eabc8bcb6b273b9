#!/usr/bin/env bash
# The demo: lays out a stand-in server below build/demo (machine folder,
# Sametime folder, Domino data folder), configures the chat logging plug-in
# through the registry stand-in, plays sample chats in the stand-in
# Sametime server and shows the transcripts they left.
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
mkdir -p "$demo/logs" "$demo/transfers"
export DEBUG_OUTPUT="$demo/debug-output.txt"
"$bin/reg" query 'HKLM\SOFTWARE\Lotus\Sametime\Community Server'
echo

key='HKLM\SOFTWARE\Parlantis\Server'
echo "== Settings, written with the reg command"
"$bin/reg" add "$key" /v LogFileEnabled /t REG_DWORD /d 1 /f >/dev/null
"$bin/reg" add "$key" /v LogFileFolderPath /t REG_SZ /d "$demo/logs" /f >/dev/null
"$bin/reg" add "$key" /v LogFileFormat /t REG_DWORD /d 3 /f >/dev/null
"$bin/reg" add "$key" /v LogFileInterval /t REG_DWORD /d 5 /f >/dev/null
"$bin/reg" add "$key" /v TraceSametime /t REG_DWORD /d 1 /f >/dev/null
"$bin/reg" add "$key" /v FileTransferEnabled /t REG_DWORD /d 1 /f >/dev/null
"$bin/reg" add "$key" /v FileTransferFolderPath /t REG_SZ /d "$demo/transfers" /f >/dev/null
"$bin/reg" query "$key"

echo
echo "== The chat policy: prlconfig.nsf from its template, groups in names.nsf, a rule and a disclaimer"
"$bin/nsfdb" create prlconfig.ntf prlconfig.nsf --title "Velkora Parlantis 5 Configuration"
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
echo "== Transcript files in $demo/logs"
ls -l "$demo/logs"

first_txt=$(grep -l "Hi Bob" "$demo"/logs/*.txt)
guid=$(basename "$first_txt" .txt)
echo
echo "== $guid.txt"
cat "$first_txt"
echo
echo "== ${guid}_single.xml"
cat "$demo/logs/${guid}_single.xml"
transfer_log=$(ls "$demo"/logs/*_file.xml | head -1)
echo
echo "== $(basename "$transfer_log")"
cat "$transfer_log"

echo
echo "== Copies of transferred files in $demo/transfers"
ls -l "$demo/transfers"
echo
echo "== xmllog check of every XML file"
"$bin/xmllog" check "$demo"/logs/*.xml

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
