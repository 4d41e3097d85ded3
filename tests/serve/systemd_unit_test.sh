#!/usr/bin/env bash
# systemd accepts the service's unit as the package installs it: its
# directives, its hardening, its command (the built program in place of the
# installed one). Usage: systemd_unit_test.sh PROGRAM UNIT
set -uo pipefail
program=$(realpath "$1")
unit=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/usr/bin/zandrel serve ' "$unit" || { echo "FAIL: $unit does not start /usr/bin/zandrel serve"; exit 1; }
sed "s#^ExecStart=/usr/bin/zandrel #ExecStart=$program #" "$unit" >"$work/zandrel-serve.service"
# The manual page is the installed package's; not here to check.
out=$(systemd-analyze verify --man=no "$work/zandrel-serve.service" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify (exit $rc):"
  echo "$out"
  exit 1
fi
# Disabled until asked for: nothing in the package enables it.
grep -q '^WantedBy=multi-user.target' "$unit" || { echo "FAIL: no [Install] target"; exit 1; }
for d in DynamicUser=yes PrivateTmp=yes ProtectSystem=strict NoNewPrivileges=yes 'CapabilityBoundingSet=$'; do
  grep -q "^$d" "$unit" || { echo "FAIL: $unit lacks $d"; exit 1; }
done
echo "systemd accepts $unit"
