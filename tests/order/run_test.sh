#!/bin/sh
# Checks scripts/text_order.py --check: the committed order script passes, and scripts the release
# link would not take, or that are not in the generated form, are refused. Needs python3 and cc.
set -u
here=$(cd "$(dirname "$0")" && pwd)
script="$here/../../scripts/text_order.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
failures=0

# check WANT_RC NAME: runs the check on $tmp/NAME.ld.
check() {
  timeout 60 python3 "$script" --check "$tmp/$2.ld" >"$tmp/out" 2>&1
  rc=$?
  if [ "$rc" != "$1" ]; then
    echo "FAIL: $2 (exit $rc, want $1)"
    sed 's/^/    /' "$tmp/out"
    failures=$((failures + 1))
  fi
}

cp "$here/../../cmake/text-order.ld" "$tmp/committed.ld"
check 0 committed

printf '%s\n' 'SECTIONS' '{' '  .text.used :' '  {' '    /* start-up */' '    *(.text.main .text.startup.main)' \
  '    *libgcc.a:cpuinfo.o(.text.startup)' '    *(.text._ZN7quarnel3gone4nameEv)' '  }' '}' 'INSERT BEFORE .text;' >"$tmp/small.ld"
check 0 small
# A function named that no program has is no fault: the linker places nothing for it.
printf '%s\n' 'SECTIONS' '{' '  .text.used :' '  {' '  }' '}' 'INSERT BEFORE .text;' >"$tmp/empty.ld"
check 0 empty
# Not the generated form: a wildcard, a lost closing line, another placement.
sed 's/_ZN7quarnel3gone4nameEv/_ZN7quarnel*/' "$tmp/small.ld" >"$tmp/wildcard.ld"
check 1 wildcard
sed '/^INSERT/d' "$tmp/small.ld" >"$tmp/uninserted.ld"
check 1 uninserted
sed 's/INSERT BEFORE .text;/INSERT AFTER .data;/' "$tmp/small.ld" >"$tmp/elsewhere.ld"
check 1 elsewhere

# The script of the variables start-up writes: the committed one, a small one, and forms refused.
cp "$here/../../cmake/data-order.ld" "$tmp/data-committed.ld"
check 0 data-committed
printf '%s\n' 'SECTIONS' '{' '  .bss.used :' '  {' '    *(.bss._ZN7quarnel3gone4nameE)' '  }' '}' 'INSERT BEFORE .bss;' >"$tmp/data-small.ld"
check 0 data-small
sed 's/_ZN7quarnel3gone4nameE/_ZN7quarnel*/' "$tmp/data-small.ld" >"$tmp/data-wildcard.ld"
check 1 data-wildcard
sed 's/INSERT BEFORE .bss;/INSERT BEFORE .text;/' "$tmp/data-small.ld" >"$tmp/data-elsewhere.ld"
check 1 data-elsewhere
sed 's/\.bss\._ZN7quarnel3gone4nameE/.text._ZN7quarnel3gone4nameEv/' "$tmp/data-small.ld" >"$tmp/data-code.ld"
check 1 data-code

if [ "$failures" -ne 0 ]; then
  echo "order test: $failures failure(s)"
  exit 1
fi
echo "order test: ok"
