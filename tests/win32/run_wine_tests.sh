#!/usr/bin/env bash
# The Windows tests under Wine, for the 64-bit and the 32-bit build, in one
# fresh WoW64 prefix made for this run in a temporary folder (removed
# afterwards). For each bitness, with its own regsvr32 and reg.exe (which
# see its own registry view: 32-bit class keys live under Wow6432Node):
#   1. regsvr32 registers Quenlor.dll with exactly the class, ProgID and
#      component category keys, the system's category manager lists the class
#      under both OPC Data Access categories, and regsvr32 /u removes them
#      again but keeps HKEY_CLASSES_ROOT\CLSID;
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
#   6. the unit tests built for Windows (tests/win32/unit_tests.cmake) pass;
#   7. quenlor.exe shows the status, the address space, an item's properties,
#      reads, writes and watches items through the module.
# Then, with both bitnesses registered side by side: each view names its own
# module, a 64-bit and a 32-bit client run at once, each served by the
# module of its own bitness, and unregistering the 32-bit module leaves the
# 64-bit class its categories and the shared ProgID keys.
#
# Usage: run_wine_tests.sh WINDOWS_BUILD NATIVE_BUILD [WINDOWS_BUILD_32]
#   WINDOWS_BUILD     the 64-bit mingw-w64 build (Quenlor.dll, QuenlorPS.dll,
#                     the clients, quenlor.exe)
#   NATIVE_BUILD      a native build with tests (the launcher with the slave)
#   WINDOWS_BUILD_32  the 32-bit mingw-w64 build, the same targets
# Needs Debian's wine64 and, for the 32-bit build, wine32 (i386); without the
# 32-bit side the 32-bit tests are left out and the run says so. Runs as any
# user, with no display and no network; every Wine command is bounded by a
# timeout.
set -euo pipefail

windows_build=$(cd "$1" && pwd)
native_build=$(cd "$2" && pwd)
windows_build_32=${3:+$(cd "$3" && pwd)}

# The loaders, named for the bitness of the programs they start.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32=/usr/lib/wine/wine
[ -x "$wine64" ] || { echo "missing: wine64" >&2; exit 1; }
bitnesses=(64)
if [ -n "$windows_build_32" ]; then
    if [ -x "$wine32" ]; then
        bitnesses+=(32)
    else
        cat >&2 <<'NOTE'
********************************************************************
* The 32-bit side of Wine (wine32:i386) is missing: the 32-bit     *
* module is NOT tested. scripts/setup installs it.                 *
********************************************************************
NOTE
    fi
fi

launcher=$native_build/tests/win32/quenlor_wine_launcher
native_table=$native_build/tests/win32/quenlor_variant_table
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
known_differences=$here/variant_differences.txt
plant_json=$here/../../examples/plant.json
native_tdb=$native_build/tools/tdb/quenlor-tdb
native_plant=$native_build/examples/plant.tdb
for f in "$launcher" "$native_table" "$native_tdb" "$native_plant" "$plant_json"; do
    [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done

# Per bitness: its build, loader, system folder, install folder and events.
build_of() { if [ "$1" = 64 ]; then echo "$windows_build"; else echo "$windows_build_32"; fi; }
loader_of() { if [ "$1" = 64 ]; then echo "$wine64"; else echo "$wine32"; fi; }
system_of() { if [ "$1" = 64 ]; then echo 'C:\windows\system32'; else echo 'C:\windows\syswow64'; fi; }
folder_of() { if [ "$1" = 64 ]; then echo x64; else echo x86; fi; }

programs() {
    local b
    b=$(build_of "$1")
    echo "$b/host/Quenlor.dll" "$b/ps/QuenlorPS.dll" "$b/tests/win32/quenlor_wine_client.exe" \
        "$b/tests/win32/quenlor_wine_categories.exe" "$b/tests/win32/quenlor_wine_together.exe" \
        "$b/tools/quenlor/quenlor.exe"
}
for bits in "${bitnesses[@]}"; do
    b=$(build_of "$bits")
    for f in $(programs "$bits") "$b/tests/win32/quenlor_variant_table.exe" \
        "$b/tools/tdb/quenlor-tdb.exe" "$b/tests/win32/unit_tests.txt"; do
        [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
    done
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

# wine_run BITS PROGRAM ARGS...: PROGRAM under the loader of that bitness.
wine_run() {
    local loader
    loader=$(loader_of "$1")
    shift
    timeout 120 "$loader" "$@"
}
regsvr() { wine_run "$1" "$(system_of "$1")\\regsvr32.exe" /s "${@:2}"; }
reg() { wine_run "$1" "$(system_of "$1")\\reg.exe" "${@:2}"; }
# The prefix's name for a Linux path: drive Z: is the root.
wine_path() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "-- Wine prefix $WINEPREFIX (bitnesses: ${bitnesses[*]})"
timeout 120 "$wine64" wineboot -i >/dev/null 2>&1
timeout 60 wineserver -w
# One server for the whole run; what it says on its way out goes to a log.
wineserver -p 2>"$work/wineserver.log"

# Each bitness is used from its own folder of the prefix's drive C.
for bits in "${bitnesses[@]}"; do
    mkdir -p "$WINEPREFIX/drive_c/Quenlor/$(folder_of "$bits")"
    # shellcheck disable=SC2046
    cp $(programs "$bits") "$WINEPREFIX/drive_c/Quenlor/$(folder_of "$bits")/"
done
install_of() { echo "C:\\Quenlor\\$(folder_of "$1")"; }
clsid='{7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}'
catids=('{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}' '{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}')
description='Halmbrook in-process Modbus OPC Server'

# `reg query /s` of a key in the view of bitness $1, without the carriage
# returns; empty if missing.
query() { reg "$1" query "$2" /s 2>/dev/null | tr -d '\r' || true; }

expect_keys() {
    local bits=$1 got expected
    got=$(query "$bits" 'HKCR\Halmbrook.Modbus.1'; query "$bits" 'HKCR\Halmbrook.Modbus'
          query "$bits" "HKCR\\CLSID\\$clsid"
          query "$bits" "HKCR\\Component Categories\\${catids[0]}"
          query "$bits" "HKCR\\Component Categories\\${catids[1]}")
    expected=$(cat <<KEYS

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

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Implemented Categories

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Implemented Categories\\${catids[0]}

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Implemented Categories\\${catids[1]}

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32
    (Default)    REG_SZ    $(install_of "$bits")\\Quenlor.dll
    ThreadingModel    REG_SZ    free

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\ProgID
    (Default)    REG_SZ    Halmbrook.Modbus.1

HKEY_CLASSES_ROOT\\CLSID\\$clsid\\VersionIndependentProgID
    (Default)    REG_SZ    Halmbrook.Modbus


HKEY_CLASSES_ROOT\\Component Categories\\${catids[0]}
    409    REG_SZ    OPC Data Access Servers Version 1.0


HKEY_CLASSES_ROOT\\Component Categories\\${catids[1]}
    409    REG_SZ    OPC Data Access Servers Version 2.0
KEYS
)
    if [ "$got" != "$expected" ]; then
        fail "$bits-bit registration keys after $2"
        diff <(echo "$expected") <(echo "$got") >&2 || true
    fi
}

# The module path that the class key of view $1 names, read from the 64-bit
# side, where the 32-bit view's class keys sit under Wow6432Node.
inproc_path() {
    local key="HKCR\\CLSID\\$clsid\\InprocServer32"
    [ "$1" = 64 ] || key="HKCR\\Wow6432Node\\CLSID\\$clsid\\InprocServer32"
    query 64 "$key" | awk '/\(Default\)/ { print $NF }'
}

categories() { wine_run "$1" "$(install_of "$1")\\quenlor_wine_categories.exe" "$2"; }

# quenlor.exe of bitness $1 with the arguments that follow; its output
# without carriage returns, and its status.
quenlor() { wine_run "$1" "$(install_of "$1")\\quenlor.exe" "${@:2}" | tr -d '\r'; }

# The command-line client against the module of its own bitness, on the
# simulated device of the client suite's configuration.
quenlor_checks() {
    local bits=$1 out
    out=$(quenlor "$bits" --json status) || fail "$bits-bit quenlor status"
    grep -q '"state":"running"' <<<"$out" || fail "$bits-bit quenlor status says: $out"
    out=$(quenlor "$bits" browse --ids) || fail "$bits-bit quenlor browse"
    grep -qx '  Sim.Level' <<<"$out" && grep -qx '  Sim.Text' <<<"$out" ||
        fail "$bits-bit quenlor browse lists: $out"
    out=$(quenlor "$bits" props Sim.Level) || fail "$bits-bit quenlor props"
    grep -Eq '^ +1 +Item Canonical DataType +VT_I2 +2 \(VT_I2\)$' <<<"$out" ||
        fail "$bits-bit quenlor props gives: $out"
    # The simulated device keeps its values in the process: each run starts
    # from the configuration's (Level 0).
    out=$(quenlor "$bits" --json write Sim.Level=$((300 + bits)) Sim.Text=x 2>/dev/null) &&
        fail "$bits-bit quenlor write of an input succeeded"
    grep -q '^{"item":"Sim.Level","result":"0x00000000",' <<<"$out" &&
        grep -q '^{"item":"Sim.Text","result":"0xC0040006",' <<<"$out" ||
        fail "$bits-bit quenlor write gives: $out"
    out=$(quenlor "$bits" --json read --device Sim.Level Sim.Text) || fail "$bits-bit quenlor read"
    grep -q '^{"item":"Sim.Level","value":0,"type":"VT_I2","quality":192,' <<<"$out" &&
        grep -q '^{"item":"Sim.Text","value":"Testing String Data Type!!!","type":"VT_BSTR"' <<<"$out" ||
        fail "$bits-bit quenlor read gives: $out"
    out=$(quenlor "$bits" --json watch --count 1 Sim.Text) || fail "$bits-bit quenlor watch"
    grep -q '^{"item":"Sim.Text","value":"Testing String Data Type!!!",.*"quality":192,' <<<"$out" ||
        fail "$bits-bit quenlor watch gives: $out"
}

for bits in "${bitnesses[@]}"; do
    dll_path="$(install_of "$bits")\\Quenlor.dll"
    ps_path="$(install_of "$bits")\\QuenlorPS.dll"
    echo "-- $bits-bit: regsvr32 writes exactly the registration keys and categories"
    regsvr "$bits" "$dll_path" || fail "$bits-bit regsvr32 Quenlor.dll"
    expect_keys "$bits" "the first registration"
    regsvr "$bits" "$dll_path" || fail "$bits-bit regsvr32 Quenlor.dll again"
    expect_keys "$bits" "a second registration"
    [ "$(inproc_path "$bits")" = "$dll_path" ] || fail "$bits-bit class key is not in its own view"
    categories "$bits" listed || fail "$bits-bit category manager does not list the class"

    echo "-- $bits-bit: regsvr32 /u removes them and keeps HKEY_CLASSES_ROOT\\CLSID"
    regsvr "$bits" /u "$dll_path" || fail "$bits-bit regsvr32 /u Quenlor.dll"
    for key in 'HKCR\Halmbrook.Modbus.1' 'HKCR\Halmbrook.Modbus' "HKCR\\CLSID\\$clsid" \
        "HKCR\\Component Categories\\${catids[0]}" "HKCR\\Component Categories\\${catids[1]}"; do
        if reg "$bits" query "$key" >/dev/null 2>&1; then
            fail "$bits-bit: $key is still there after unregistration"
        fi
    done
    reg "$bits" query 'HKCR\CLSID' >/dev/null 2>&1 || fail "$bits-bit: HKCR\\CLSID is gone"
    categories "$bits" unlisted || fail "$bits-bit category manager still lists the class"
done

for bits in "${bitnesses[@]}"; do
    ps_path="$(install_of "$bits")\\QuenlorPS.dll"

    echo "-- $bits-bit: regsvr32 QuenlorPS.dll points the OPC interfaces at its proxy/stub"
    ps_clsid='{9524FAEE-9467-4606-BD71-907CCFEED158}'
    iids=('{39C13A4D-011E-11D0-9675-0020AFD8ADB3}' '{39C13A54-011E-11D0-9675-0020AFD8ADB3}'
          '{39C13A70-011E-11D0-9675-0020AFD8ADB3}' '{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}')
    proxy_of() { query "$1" "HKCR\\Interface\\$2\\ProxyStubClsid32" | awk '/REG_SZ/ { print $NF }'; }
    regsvr "$bits" "$ps_path" || fail "$bits-bit regsvr32 QuenlorPS.dll"
    for iid in "${iids[@]}"; do
        [ "$(proxy_of "$bits" "$iid")" = "$ps_clsid" ] ||
            fail "$bits-bit: interface $iid has no proxy/stub of ours"
    done
    regsvr "$bits" /u "$ps_path" || fail "$bits-bit regsvr32 /u QuenlorPS.dll"
    for iid in "${iids[@]}"; do
        [ -z "$(proxy_of "$bits" "$iid")" ] ||
            fail "$bits-bit: interface $iid keeps a proxy/stub after regsvr32 /u"
    done

done

for bits in "${bitnesses[@]}"; do
    dll_path="$(install_of "$bits")\\Quenlor.dll"
    ps_path="$(install_of "$bits")\\QuenlorPS.dll"
    echo "-- $bits-bit: the client in both apartments, with a slave behind COM9"
    regsvr "$bits" "$dll_path" || fail "$bits-bit regsvr32 Quenlor.dll"
    regsvr "$bits" "$ps_path" || fail "$bits-bit regsvr32 QuenlorPS.dll"
    "$launcher" "$(loader_of "$bits")" "$(system_of "$bits")\\reg.exe" \
        "$WINEPREFIX/drive_c/Quenlor/$(folder_of "$bits")" "$(install_of "$bits")" "$work" mta sta ||
        fail "the $bits-bit client suite"

    echo "-- $bits-bit: quenlor.exe against its module"
    quenlor_checks "$bits"
done

if [ ${#bitnesses[@]} -eq 2 ]; then
    echo "-- both bitnesses side by side: each view names its own module"
    for bits in 64 32; do
        [ "$(inproc_path "$bits")" = "$(install_of "$bits")\\Quenlor.dll" ] ||
            fail "the $bits-bit view names $(inproc_path "$bits")"
    done

    echo "-- a 64-bit and a 32-bit client at once, each served by its own module"
    wine_run 64 "$(install_of 64)\\quenlor_wine_together.exe" "$(install_of 64)\\Quenlor.dll" \
        quenlor-together-64 quenlor-together-32 &
    together64=$!
    wine_run 32 "$(install_of 32)\\quenlor_wine_together.exe" "$(install_of 32)\\Quenlor.dll" \
        quenlor-together-32 quenlor-together-64 || fail "the 32-bit client beside the 64-bit one"
    wait "$together64" || fail "the 64-bit client beside the 32-bit one"

    echo "-- unregistering the 32-bit module leaves the 64-bit class its categories and ProgIDs"
    regsvr 32 /u "$(install_of 32)\\Quenlor.dll" || fail "32-bit regsvr32 /u Quenlor.dll"
    categories 32 unlisted || fail "the 32-bit view still lists the class"
    categories 64 listed || fail "the 64-bit class lost its categories"
    out=$(quenlor 64 --json status) && grep -q '"state":"running"' <<<"$out" ||
        fail "the 64-bit class lost its ProgID: $out"
    regsvr 64 /u "$(install_of 64)\\Quenlor.dll" || fail "64-bit regsvr32 /u Quenlor.dll"
    categories 64 unlisted || fail "the 64-bit view still lists the class"
fi

for bits in "${bitnesses[@]}"; do
    b=$(build_of "$bits")
    echo "-- $bits-bit: VariantChangeType, oleaut32 against our runtime"
    if wine_run "$bits" "$b/tests/win32/quenlor_variant_table.exe" >"$work/oleaut32-$bits.txt"; then
        tr -d '\r' <"$work/oleaut32-$bits.txt" >"$work/oleaut32-$bits-lines.txt"
        "$native_table" --check "$work/oleaut32-$bits-lines.txt" "$known_differences" ||
            fail "the $bits-bit conversion table"
    else
        fail "the $bits-bit conversion table under Wine"
    fi

    echo "-- $bits-bit: quenlor-tdb.exe writes and dumps the example plant as quenlor-tdb does"
    tdb=$b/tools/tdb/quenlor-tdb.exe
    out="$(install_of "$bits")\\plant.tdb"
    if wine_run "$bits" "$tdb" build "$(wine_path "$plant_json")" -o "$out" >/dev/null; then
        cmp "$WINEPREFIX/drive_c/Quenlor/$(folder_of "$bits")/plant.tdb" "$native_plant" ||
            fail "$bits-bit quenlor-tdb.exe wrote another file"
        wine_run "$bits" "$tdb" dump "$out" | tr -d '\r' >"$work/plant-wine.json" || true
        "$native_tdb" dump "$native_plant" >"$work/plant-native.json"
        cmp "$work/plant-wine.json" "$work/plant-native.json" ||
            fail "$bits-bit quenlor-tdb.exe dumps another text"
    else
        fail "$bits-bit quenlor-tdb.exe build"
    fi

    echo "-- $bits-bit: unit tests for Windows"
    # Wine's ole32 looks ProgIDs up in the prefix's own classes, past the
    # registry that the test maps over HKEY_CLASSES_ROOT.
    filter='-HostTest.TheRegisteredProgIdNamesTheClass'
    while read -r test; do
        [ -n "$test" ] || continue
        log=$work/$test-$bits.log
        if wine_run "$bits" "$b/tests/win32/$test.exe" --gtest_filter="$filter" >"$log" 2>&1; then
            echo "$test ($bits-bit): $(grep -E '^\[  PASSED  \]' "$log" | tr -d '\r')"
        else
            cat "$log" >&2
            fail "$test ($bits-bit)"
        fi
    done <"$b/tests/win32/unit_tests.txt"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed" >&2
    exit 1
fi
echo "-- all Wine tests passed (bitnesses: ${bitnesses[*]})"
