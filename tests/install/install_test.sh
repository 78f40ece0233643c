#!/bin/bash
# Installs the build into a temporary prefix and runs the installed
# programs: --version of each, and quenlor reading the simulated device
# through the installed module, registered in a registry of the test's
# own with the installed tools.
# Arguments: BUILD_DIR VERSION_TEXT BINDIR LIBDIR DATADIR MANDIR
set -u
build=$1 version=$2 bindir=$3 libdir=$4 datadir=$5 mandir=$6
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
    { cat "$prefix/install.log" >&2; fail "cmake --install"; exit 1; }

bin=$prefix/$bindir lib=$prefix/$libdir
for file in "$bin/quenlor" "$bin/quenlor-tdb" "$bin/quenlor-reg" "$lib/libquenlor-runtime.so" \
    "$lib/quenlor/Quenlor.so" "$prefix/$datadir/quenlor/examples/simulated.json" \
    "$prefix/$datadir/quenlor/examples/plant.json"; do
    [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done

# The programs and the module find the runtime beside them, not in the
# build tree.
for file in "$bin/quenlor" "$bin/quenlor-tdb" "$bin/quenlor-reg" "$lib/quenlor/Quenlor.so"; do
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case $file in
    */Quenlor.so) want='$ORIGIN/..' ;;
    *) want="\$ORIGIN/$(realpath -m --relative-to="$bin" "$lib")" ;;
    esac
    [ "$runpath" = "$want" ] || fail "${file#"$prefix"/}: RUNPATH '$runpath', not '$want'"
done

for program in quenlor quenlor-tdb quenlor-reg; do
    got=$(env -u LD_LIBRARY_PATH "$bin/$program" --version)
    [ "$got" = "$program $version" ] || fail "$program --version: '$got', not '$program $version'"
    page=$prefix/$mandir/man1/$program.1
    grep -q "^\.TH ${program^^} 1 " "$page" || fail "no manual page $program.1"
done
grep -q '^\.SH "quenlor watch"' "$prefix/$mandir/man1/quenlor.1" || fail "quenlor.1 has no watch"
grep -q -- '--filter' "$prefix/$mandir/man1/quenlor.1" || fail "quenlor.1 lacks watch's help"

# A first value, with nothing but the installed tree.
export QUENLOR_REGISTRY=$prefix/registry.reg
unset LD_LIBRARY_PATH
"$bin/quenlor-tdb" build "$prefix/$datadir/quenlor/examples/simulated.json" \
    -o "$lib/quenlor/Quenlor.tdb" >/dev/null || fail "quenlor-tdb build"
"$bin/quenlor" register "$lib/quenlor/Quenlor.so" >/dev/null || fail "quenlor register"
server=$("$bin/quenlor-reg" query 'HKCR\CLSID\{7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}\InprocServer32' /ve)
[[ $server == *"$lib/quenlor/Quenlor.so"* ]] || fail "the class is not the installed module: $server"
read=$("$bin/quenlor" --json read --device Demo.Counter Demo.Label)
expected='{"item":"Demo.Label","value":"Testing String Data Type!!!","type":"VT_BSTR","quality":192'
[[ $read == *"$expected"* ]] || fail "quenlor read: $read"
[[ $read == *'"item":"Demo.Counter","value":'*'"quality":192'* ]] || fail "quenlor read: $read"

exit $((failures > 0))
