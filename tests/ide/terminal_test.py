#!/usr/bin/env python3
"""The terminal front end through a pseudo-terminal: the banner, the
continuation prompt, Ctrl-C dropping the pending text (and leaving no
interrupt behind), a pasted block that opens with a comment, the break
level's editor, the history file, and a batch run with a terminal on its
standard input. usage: terminal_test.py TELVOR"""
import os
import pty
import select
import sys
import tempfile
import time

TELVOR = sys.argv[1]
failures = []


class Session:
    """telvor on a pseudo-terminal, with its own history folder."""

    def __init__(self, args, state):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["XDG_STATE_HOME"] = state
            os.environ["TERM"] = "xterm"
            os.execv(TELVOR, [TELVOR] + args)
        self.out = b""
        self.seen = 0  # where the next expectation starts looking

    def read_until(self, text, timeout=30.0):
        """Reads until the output holds text (bytes) after what earlier
        expectations matched; the match then counts as seen."""
        end = time.time() + timeout
        while True:
            found = self.out.find(text, self.seen)
            if found >= 0:
                self.seen = found + len(text)
                return True
            if time.time() >= end:
                return False
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.out += chunk

    def drain(self, timeout):
        """Reads what comes within the time."""
        end = time.time() + timeout
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                self.out += chunk

    def send(self, text):
        os.write(self.fd, text)

    def finish(self, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.drain(0.2)
                return os.waitstatus_to_exitcode(status)
            self.drain(0.1)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None


def expect(session, name, text):
    if not session.read_until(text):
        failures.append(f"{name}: no {text!r} in {session.out[-400:]!r}")


with tempfile.TemporaryDirectory() as state:
    s = Session([], state)
    expect(s, "banner", b"TELVOR 2.5")
    expect(s, "banner help", b"(help) for commands, (exit) or Ctrl-D to leave")
    expect(s, "prompt", b"=> ")
    # An unfinished form shows the continuation prompt, then its value.
    s.send(b"(+ 1\r")
    expect(s, "continuation prompt", b".. ")
    s.send(b"2)\r")
    expect(s, "value of a form over two lines", b"3\r\n")
    # Ctrl-C at the continuation prompt drops the whole pending form; the
    # next form runs at the top level, not at a break level.
    s.send(b'(printout t "dropped"\r')
    expect(s, "continuation before Ctrl-C", b".. ")
    s.send(b"\x03")
    expect(s, "fresh prompt after Ctrl-C", b"=> ")
    s.send(b"(* 6 7)\r")
    expect(s, "form after Ctrl-C", b"42\r\n")
    if b"Break>" in s.out or b"dropped" in s.out.split(b"(* 6 7)")[-1]:
        failures.append(f"Ctrl-C left something behind: {s.out[-300:]!r}")
    # A pasted block whose first line is a comment runs its forms.
    s.send(b"\x1b[200~; the sums\n(+ 10 20)\n(+ 30 40)\x1b[201~\r")
    expect(s, "pasted block", b"70\r\n")
    # Tab completes function and construct names in the case typed.
    s.send(b"(printo\t")
    expect(s, "completion of a function", b"printout ")
    s.send(b"\x03")
    expect(s, "prompt after completion", b"=> ")
    s.send(b"(DEF-KEL-F\t")
    expect(s, "completion of a construct", b"DEF-KEL-FUN ")
    s.send(b"\x03")
    expect(s, "prompt after the second completion", b"=> ")
    # Lines starting with "/" are menu commands.
    s.send(b"(defrule t1 (tick) =>)\r")
    s.send(b"(assert (tick))\r")
    s.send(b"/step\r")
    expect(s, "/step fires one rule", b"1 Rule(s) fired")
    s.send(b"/run\r")
    expect(s, "/run on an empty agenda", b"0 Rule(s) fired")
    s.send(b"/reset\r")
    expect(s, "/reset", b"=> ")
    s.send(b"/nonsense\r")
    expect(s, "an unknown command is named", b"/nonsense is no command here")
    s.send(b"/help\r")
    expect(s, "/help lists the commands", b"/quit")
    expect(s, "prompt after the commands", b"=> ")
    # The browsers' terminal form: kinds, items, an item's text, which Up
    # brings back to be compiled, and deletion after a question.
    s.send(b"/browse\r")
    expect(s, "/browse lists the kinds", b"System Functions")
    s.send(b"/browse rules\r")
    expect(s, "/browse rules lists the rule", b"T1\r\n")
    s.send(b"/browse ru t1\r")
    expect(s, "/browse shows the rule's text", b"(DEFRULE T1")
    expect(s, "prompt after the text", b"=> ")
    s.send(b"\x1b[A\r")
    expect(s, "the shown text comes back and compiles", b"Redefining rule T1")
    s.send(b"/browse s x\r")
    expect(s, "an ambiguous kind is refused", b"s names no kind of construct")
    s.send(b"/delete rules t1\r")
    expect(s, "/delete asks", b"Delete T1? (y or n) ")
    s.send(b"n\r")
    expect(s, "prompt after No", b"=> ")
    s.send(b"/delete rules t1\r")
    expect(s, "/delete asks again", b"Delete T1? (y or n) ")
    s.send(b"y\r")
    s.send(b"(rules)\r")
    expect(s, "the rule is gone", b"For a total of 0 rules.")
    # The break level reads through the same editor.
    s.send(b"(signal-handler signal-error top-level nil nil nil 0 0 2)\r")
    expect(s, "break prompt", b"Break> ")
    s.send(b":C\r")
    expect(s, "back from the break level", b"T\r\n")
    s.send(b"(exit)\r")
    code = s.finish()
    if code != 0:
        failures.append(f"(exit) gave {code}")
    history = os.path.join(state, "telvor", "history")
    text = open(history).read() if os.path.exists(history) else ""
    if os.path.exists(history) and os.stat(history).st_mode & 0o077:
        failures.append(f"the history file is open to others: {oct(os.stat(history).st_mode)}")
    for entry in ["(+ 1\n2)", "(* 6 7)", "(+ 30 40)", ":C"]:
        if entry not in text:
            failures.append(f"history lacks {entry!r}: {text!r}")
    if "dropped" in text:
        failures.append(f"history holds the dropped form: {text!r}")

    # The history comes back in the next session (Up recalls the last form).
    s = Session([], state)
    expect(s, "second prompt", b"=> ")
    s.send(b"\x1b[A\r")
    expect(s, "recalled (exit) ends the session", b"(exit)")
    if s.finish() != 0:
        failures.append("recalled (exit) did not end the session")

    # A batch run with files and a terminal on standard input does not wait.
    with open(os.path.join(state, "hello.kel"), "w") as f:
        f.write('(printout t "hello" t)\n')
    s = Session(["--batch", os.path.join(state, "hello.kel")], state)
    expect(s, "batch file output", b"hello")
    if s.finish() != 0:
        failures.append("batch run with a file and a terminal did not end by itself")
    # Alone, it says that it waits for text from the terminal.
    s = Session(["--batch"], state)
    expect(s, "batch waiting note", b"reading KEL text from the terminal")
    s.send(b"(+ 2 2)\r")
    expect(s, "batch value from the terminal", b"4")
    s.send(b"\x04")
    if s.finish() != 0:
        failures.append("batch run from the terminal did not end at Ctrl-D")

for f in failures:
    print("FAIL", f)
if not failures:
    print("all terminal checks passed")
sys.exit(1 if failures else 0)
