#!/usr/bin/env bash
# What Windows reads from the programs before running them: velmora.exe is a
# GUI program (no console window opens) whose resources hold the icon group
# 101 and a manifest declaring per-monitor (v2) DPI awareness; the capture
# tool is a console program.
# usage: program-headers.sh velmora.exe velmora-capture.exe
set -u
intro=$1 capture=$2 failed=0
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem\s*[0-9a-f]*\s*//p'; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }

resources=$(x86_64-w64-mingw32-windres -i "$intro" -O rc 2>/dev/null)
check "velmora.exe is a Windows GUI program" '[ "$(subsystem "$intro")" = "(Windows GUI)" ]'
check "velmora.exe has the icon group 101" 'grep -q "^101 14 " <<<"$resources"'
check "velmora.exe has a manifest" 'grep -q "^1 24 " <<<"$resources"'
check "its manifest declares per-monitor v2 DPI awareness" 'grep -q "<dpiAwareness[^>]*>PerMonitorV2</dpiAwareness>" <<<"$resources"'
check "velmora-capture.exe is a console program" '[ "$(subsystem "$capture")" = "(Windows CUI)" ]'
exit "$failed"
