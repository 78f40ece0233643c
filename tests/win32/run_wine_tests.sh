#!/usr/bin/env bash
# The Windows tests under Wine, in a fresh prefix made for this run in a
# temporary folder (removed afterwards):
#   1. regsvr32 registers Quenlor.dll with exactly the class and ProgID keys,
#      and regsvr32 /u removes them again but keeps HKEY_CLASSES_ROOT\CLSID;
#   2. regsvr32 QuenlorPS.dll points the OPC interfaces at its proxy/stub,
#      and regsvr32 /u takes that back;
#   3. with the module and the proxy/stub registered, the C client works a
#      simulated device and a libmodbus slave behind the Wine port COM9, in
#      the multithreaded apartment (configuration beside the module) and in
#      a single-threaded one (configuration named by the settings);
#   4. one table of VariantChangeType cases gives the same results from
#      oleaut32 as from our runtime, apart from the listed differences;
#   5. quenlor-tdb.exe writes the same configuration file from the example
#      plant as quenlor-tdb on Linux, and dumps it the same way;
#   6. the unit tests built for Windows (tests/win32/unit_tests.cmake) pass.
#
# Usage: run_wine_tests.sh WINDOWS_BUILD NATIVE_BUILD
#   WINDOWS_BUILD  the mingw-w64 build (Quenlor.dll, QuenlorPS.dll, the client)
#   NATIVE_BUILD   a native build with tests (the launcher with the slave)
# Needs wine (Debian's wine64). Runs as any user, with no display and no
# network; every Wine command is bounded by a timeout.
set -euo pipefail

windows_build=$(cd "$1" && pwd)
native_build=$(cd "$2" && pwd)

dll=$windows_build/host/Quenlor.dll
ps_dll=$windows_build/ps/QuenlorPS.dll
client=$windows_build/tests/win32/quenlor_wine_client.exe
launcher=$native_build/tests/win32/quenlor_wine_launcher
table=$windows_build/tests/win32/quenlor_variant_table.exe
native_table=$native_build/tests/win32/quenlor_variant_table
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
known_differences=$here/variant_differences.txt
plant_json=$here/../../examples/plant.json
tdb=$windows_build/tools/tdb/quenlor-tdb.exe
native_tdb=$native_build/tools/tdb/quenlor-tdb
native_plant=$native_build/examples/plant.tdb
unit_tests=$windows_build/tests/win32/unit_tests.txt
for f in "$dll" "$ps_dll" "$client" "$launcher" "$table" "$native_table" "$tdb" "$native_tdb" \
    "$native_plant" "$plant_json" "$unit_tests"; do
    [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlor-wine.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No prompts to install Mono or Gecko; no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

wine_run() { timeout 120 wine "$@"; }
# The prefix's name for a Linux path: drive Z: is the root.
wine_path() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "-- Wine prefix $WINEPREFIX"
wine_run wineboot -i >/dev/null 2>&1
timeout 60 wineserver -w
# One server for the whole run; what it says on its way out goes to a log.
wineserver -p 2>"$work/wineserver.log"

# The module and the proxy/stub are used from the prefix's own drive C.
install=$WINEPREFIX/drive_c/Quenlor
mkdir -p "$install"
cp "$dll" "$ps_dll" "$client" "$install/"
dll_path='C:\Quenlor\Quenlor.dll'
clsid='{7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}'
description='Halmbrook in-process Modbus OPC Server'

# `reg query /s` of a key, without the carriage returns; empty if missing.
query() { wine_run reg query "$1" /s 2>/dev/null | tr -d '\r' || true; }

expect_keys() {
    local got expected
    got=$(query 'HKCR\Halmbrook.Modbus.1'; query 'HKCR\Halmbrook.Modbus'; query "HKCR\\CLSID\\$clsid")
    expected=$(cat <<EOF

HKEY_CLASSES_ROOT\\Halmbrook.Modbus.1
    (Default)    REG_SZ    $description

HKEY_CLASSES_ROOT\\Halmbrook.Modbus.1\\CLSID
    (Default)    REG_SZ    $clsid


HKEY_CLASSES_ROOT\\Halmbrook.Modbus
    (Default)    REG_SZ    $description

HKEY_CLASSES_ROOT\\Halmbrook.Modbus\\CLSID
    (Default)    REG_SZ    $clsid

HKEY_CLASSES_ROOT\\Halmbrook.Modbus\\OPC

HKEY_CLASSES_ROOT\\Halmbrook.Modbus\\OPC\\Vendor
    (Default)    REG_SZ    Halmbrook Co., Ltd.


HKEY_CLASSES_ROOT\\CLSID\\$clsid
    (Default)    REG_SZ    $description

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32
    (Default)    REG_SZ    $dll_path
    ThreadingModel    REG_SZ    free

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\ProgID
    (Default)    REG_SZ    Halmbrook.Modbus.1

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\VersionIndependentProgID
    (Default)    REG_SZ    Halmbrook.Modbus
EOF
)
    if [ "$got" != "$expected" ]; then
        fail "registration keys after $1"
        diff <(echo "$expected") <(echo "$got") >&2 || true
    fi
}

echo "-- regsvr32 writes exactly the registration keys"
wine_run regsvr32 /s "$dll_path" || fail "regsvr32 Quenlor.dll"
expect_keys "the first registration"
wine_run regsvr32 /s "$dll_path" || fail "regsvr32 Quenlor.dll again"
expect_keys "a second registration"

echo "-- regsvr32 /u removes them and keeps HKEY_CLASSES_ROOT\\CLSID"
wine_run regsvr32 /s /u "$dll_path" || fail "regsvr32 /u Quenlor.dll"
for key in 'HKCR\Halmbrook.Modbus.1' 'HKCR\Halmbrook.Modbus' "HKCR\\CLSID\\$clsid"; do
    if wine_run reg query "$key" >/dev/null 2>&1; then
        fail "$key is still there after unregistration"
    fi
done
wine_run reg query 'HKCR\CLSID' >/dev/null 2>&1 || fail "HKCR\\CLSID is gone"

echo "-- regsvr32 QuenlorPS.dll points the OPC interfaces at its proxy/stub"
ps_clsid='{9524FAEE-9467-4606-BD71-907CCFEED158}'
iids=('{39C13A4D-011E-11D0-9675-0020AFD8ADB3}' '{39C13A54-011E-11D0-9675-0020AFD8ADB3}'
      '{39C13A70-011E-11D0-9675-0020AFD8ADB3}' '{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}')
proxy_of() { query "HKCR\\Interface\\$1\\ProxyStubClsid32" | awk '/REG_SZ/ { print $NF }'; }
wine_run regsvr32 /s 'C:\Quenlor\QuenlorPS.dll' || fail "regsvr32 QuenlorPS.dll"
for iid in "${iids[@]}"; do
    [ "$(proxy_of "$iid")" = "$ps_clsid" ] || fail "interface $iid has no proxy/stub of ours"
done
wine_run regsvr32 /s /u 'C:\Quenlor\QuenlorPS.dll' || fail "regsvr32 /u QuenlorPS.dll"
for iid in "${iids[@]}"; do
    [ -z "$(proxy_of "$iid")" ] || fail "interface $iid keeps a proxy/stub after regsvr32 /u"
done

echo "-- the client in both apartments, with a slave behind COM9"
wine_run regsvr32 /s "$dll_path" || fail "regsvr32 Quenlor.dll"
wine_run regsvr32 /s 'C:\Quenlor\QuenlorPS.dll' || fail "regsvr32 QuenlorPS.dll"
"$launcher" 'C:\Quenlor\quenlor_wine_client.exe' "$work" mta sta || fail "the client suite"

echo "-- VariantChangeType: oleaut32 against our runtime"
if wine_run "$table" >"$work/oleaut32.txt"; then
    tr -d '\r' <"$work/oleaut32.txt" >"$work/oleaut32-lines.txt"
    "$native_table" --check "$work/oleaut32-lines.txt" "$known_differences" ||
        fail "the conversion table"
else
    fail "the conversion table under Wine"
fi

echo "-- quenlor-tdb.exe writes and dumps the example plant as quenlor-tdb does"
if wine_run "$tdb" build "$(wine_path "$plant_json")" -o 'C:\Quenlor\plant.tdb' >/dev/null; then
    cmp "$install/plant.tdb" "$native_plant" || fail "quenlor-tdb.exe wrote another file"
    wine_run "$tdb" dump 'C:\Quenlor\plant.tdb' | tr -d '\r' >"$work/plant-wine.json" || true
    "$native_tdb" dump "$native_plant" >"$work/plant-native.json"
    cmp "$work/plant-wine.json" "$work/plant-native.json" || fail "quenlor-tdb.exe dumps another text"
else
    fail "quenlor-tdb.exe build"
fi

echo "-- unit tests for Windows"
while read -r test; do
    [ -n "$test" ] || continue
    if wine_run "$windows_build/tests/win32/$test.exe" >"$work/$test.log" 2>&1; then
        echo "$test: $(grep -E '^\[  PASSED  \]' "$work/$test.log" | tr -d '\r')"
    else
        cat "$work/$test.log" >&2
        fail "$test"
    fi
done <"$unit_tests"

if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed" >&2
    exit 1
fi
echo "-- all Wine tests passed"
