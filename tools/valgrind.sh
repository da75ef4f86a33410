#!/usr/bin/env bash
# Runs the test suite under valgrind memcheck and fails on any invalid read or
# write, any use of uninitialised values, or memory definitely lost from
# QORVAN's code. The full log is left in check/valgrind.log. The files run in
# this one process, the one valgrind watches.
set -uo pipefail
log=check/valgrind.log
mkdir -p check
QORVAN_TEST_JOBS=1 QORVAN_MEMORY_TOOL=valgrind R --vanilla -d "valgrind --tool=memcheck --leak-check=full --track-origins=yes --num-callers=30 --log-file=$log" \
  -f tools/run-tests.R
status=$?

invalid=$(grep -cE "Invalid (read|write)|uninitialised|Mismatched free|Invalid free" "$log")
# A leak record names the package when QORVAN's code or its test harness is on its stack.
lost=$(awk '/definitely lost in/ {record = 1; text = ""} record {text = text $0 "\n"}
            record && /^==[0-9]+== *$/ {if (text ~ /QORVAN|sourceCpp/) n++; record = 0}
            END {print n + 0}' "$log")
echo "valgrind: $invalid invalid accesses or uses of uninitialised values; $lost leak records from QORVAN's code"
[ "$status" -eq 0 ] && [ "$invalid" -eq 0 ] && [ "$lost" -eq 0 ]
