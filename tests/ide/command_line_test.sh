#!/usr/bin/env bash
# The command line of telvor as scripts see it: options, exit codes, the
# notes on a failed loaded file, standard input at "-", and SIGINT without
# a terminal. usage: command_line_test.sh TELVOR
set -u
telvor="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

printf '(printout t "one" t)\n' > one.kel
printf '(printout t "two" t)\n' > two.kel
printf '(printout t "loaded" t)\n\n(/ 1 0)\n(printout t "not reached" t)\n' > fails.kel
printf '(printout t "before" t)\n(load "fails.kel")\n(printout t "after" t)\n' > outer.kel
# A form over several lines after a comment: its first line is named.
printf '; a rule with a bad test\n\n(defrule r\n  (a ?x)\n  (test (no-such-function ?x))\n  =>\n  (printout t ?x t))\n(printout t "not reached" t)\n' > multi.kel
# CLEAR in a loaded file: the lines after it go on being counted.
printf '(clear)\n\n(foo)\n' > cleared.kel
# A last form that the file ends in the middle of: its own first line is
# named, also when the end comes inside a schema's slot.
printf '(printout t "loaded" t)\n\n(assert (a (b c)\n' > unfinished.kel
printf '(defschema animal (legs 6))\n(defschema bird (is-a animal) (legs\n' > unfinished-slot.kel

# check NAME EXPECTED-CODE PATTERN INPUT -- ARGS...: runs telvor with the
# input on standard input, standard output and error together; the code
# must match and the output hold the pattern (a fixed text).
check() {
  local name="$1" code="$2" pattern="$3" input="$4"
  shift 5
  local out status
  out="$(printf '%b' "$input" | "$telvor" "$@" 2>&1)"
  status=$?
  if [ "$status" != "$code" ] || ! grep -qF -- "$pattern" <<<"$out"; then
    echo "FAIL $name: exit $status (wanted $code), output:"
    echo "$out"
    echo "--- wanted it to hold: $pattern"
    failures=$((failures + 1))
  fi
}

#     name                 code pattern                                            input               args
check help                 0 "Usage: telvor [OPTION]... [FILE]..."                 ""                  -- -h
check help-long            0 "-V, --version"                                       ""                  -- --help
check version              0 "TELVOR 2.5"                                          ""                  -- -V
check version-long         0 "TELVOR 2.5"                                          ""                  -- --version
check unknown-short        2 "telvor: unknown option '-x'"                         ""                  -- -x
check unknown-long         2 "telvor: unknown option '--bogus'"                    ""                  -- --bogus
check end-of-options       3 'Unable to open file "-h"'                            ""                  -- --batch -- -h
check clean-run            0 "3"                                                   "(+ 1 2)\n"         -- --batch
check top-level-error      1 "Missing function declaration for FOO."               "(foo)\n(+ 1 2)\n"  -- --batch
check missing-file         3 'Unable to open file "missing.kel"'                   ""                  -- --batch missing.kel
check failed-form          3 "fails.kel:3: error in the form that begins here"     ""                  -- --batch fails.kel
check rest-not-loaded      3 "fails.kel: the rest of the file was not loaded"      ""                  -- --batch fails.kel
check multi-line-form      3 "multi.kel:3: error in the form that begins here"     ""                  -- --batch multi.kel
check after-clear          3 "cleared.kel:3: error in the form that begins here"   ""                  -- --batch cleared.kel
check unfinished-last      3 "unfinished.kel:3: error in the form that begins here" ""                -- --batch unfinished.kel
check unfinished-slot      3 "unfinished-slot.kel:2: error in the form that begins here" ""           -- --batch unfinished-slot.kel
check nested-load          3 "fails.kel:3: error in the form that begins here"     ""                  -- --batch outer.kel
check unfinished-form      4 "3"                                                   "(+ 1 2)\n(+ 1\n"   -- --batch
check unfinished-string    4 ""                                                    '(printout t "a)\n' -- --batch
check exit-clean           0 "3"                                                   "(+ 1 2)\n(exit)\n(foo)\n"  -- --batch
check exit-after-error     1 "FOO"                                                 "(foo)\n(exit)\n"   -- --batch
check kill-process         7 ""                                                    "(kill-process 7)\n" -- --batch
check options-after-files  0 "one"                                                 ""                  -- one.kel --batch
check gui-empty-port       2 "telvor: --gui takes a port from 0 to 65535"         ""                  -- --gui=
check gui-bad-port         2 "telvor: --gui takes a port from 0 to 65535"         ""                  -- --gui=abc
check gui-big-port         2 "telvor: --gui takes a port from 0 to 65535"         ""                  -- --gui=70000

# The files and "-" in their order; standard input is read once.
out="$(printf '(printout t "stdin" t)\n' | "$telvor" --batch one.kel - two.kel - 2>&1 | grep -v '^\[')"
if [ "$out" != "$(printf 'one\nstdin\nT\ntwo')" ]; then
  echo "FAIL dash-order: $out"
  failures=$((failures + 1))
fi

# Standard output and standard error keep their order when merged, and a
# run prints in few writes (its output is buffered).
out="$(printf '(printout t "a" t)\n(foo)\n(printout t "b" t)\n' | "$telvor" --batch 2>&1)"
if [ "$(head -n 2 <<<"$out")" != "$(printf 'a\nT')" ] || [ "$(sed -n 3p <<<"$out")" != ";;; ERROR: Missing function declaration for FOO." ] ||
   [ "$(tail -n 2 <<<"$out")" != "$(printf 'b\nT')" ]; then
  echo "FAIL order: $out"
  failures=$((failures + 1))
fi

# SIGINT ends a run without a terminal with 130, after what it printed:
# "started" goes to standard error at once, "first firing" waits in the
# buffer of standard output until the run ends.
cat > spin.kel <<'EOF'
(defrule spin ?f <- (n ?x) => (if (= ?x 0) then (printout t "first firing" t)) (retract ?f) (assert (n (+ ?x 1))))
(assert (n 0))
(printout ?*standard-error* "started" t)
(run)
EOF
"$telvor" --batch < spin.kel > spin.out 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q started spin.out 2>/dev/null && break; sleep 0.1; done
sleep 0.3
kill -INT "$pid"
wait "$pid"
status=$?
if [ "$status" != 130 ] || ! grep -q '^first firing$' spin.out || ! grep -q 'telvor: interrupted' spin.out; then
  echo "FAIL sigint: exit $status, output:"
  cat spin.out
  failures=$((failures + 1))
fi

# SIGINT while the run waits for input ends it too.
fifo="$work/input"
mkfifo "$fifo"
"$telvor" --batch < "$fifo" > wait.out 2>&1 &
pid=$!
exec 3> "$fifo"
printf '(printout t "waiting" t)\n' >&3
for _ in $(seq 100); do grep -q waiting wait.out 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
status=$?
exec 3>&-
if [ "$status" != 130 ] || ! grep -q '^waiting$' wait.out; then
  echo "FAIL sigint-waiting: exit $status, output:"
  cat wait.out
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "all command-line checks passed"
# --send reaches a telvor that serves, in a DDE directory of this test's own.
export TELVOR_DDE_DIR="$work/dde"
check send-nobody          1 "telvor: no running telvor of this user answered"  ""                  -- --send "(+ 1 2)"
check send-no-expression   2 "telvor: option '--send' needs an argument"         ""                  -- --send
# The server reads a pipe that this script holds open until the end.
mkfifo "$work/server-input"
"$telvor" --batch <"$work/server-input" >/dev/null 2>&1 &
server=$!
exec 9>"$work/server-input"
for _ in $(seq 200); do
  ls "$TELVOR_DDE_DIR"/*.sock >/dev/null 2>&1 && break
  sleep 0.05
done
check send-value           0 "42"                                                ""                  -- --send "(* 6 7)"
check send-string          0 '"text"'                                            ""                  -- --send '(progn "text")'
check send-exit            0 "T"                                                 ""                  -- --send "(exit)"
check send-ended           1 "no running telvor"                                 ""                  -- --send "(+ 1 2)"
exec 9>&-
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null

exit $((failures > 0))
