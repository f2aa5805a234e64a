#!/usr/bin/env bash
# Each program given needs no DLL beyond those Windows itself ships: every
# import in its PE header is one of the system's (no SDL2.dll, no libstdc++,
# libgcc or winpthread DLL), so the zip's programs run as they are.
# usage: system-dlls.sh PROGRAM.exe...
set -u
system='^(advapi32|cfgmgr32|comdlg32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|rpcrt4|setupapi|shell32|user32|uuid|version|winmm|winspool\.drv|ws2_32)(\.dll)?$'
failed=0
for program in "$@"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
    [ -n "$dlls" ] || { echo "$program: no imports read"; failed=1; continue; }
    echo "$(basename "$program"): $(echo $dlls)"
    while read -r dll; do
        echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system" || { echo "  not a system DLL: $dll"; failed=1; }
    done <<<"$dlls"
done
exit "$failed"
