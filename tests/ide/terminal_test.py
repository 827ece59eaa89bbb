#!/usr/bin/env python3
"""The terminal front end through a pseudo-terminal: the banner, the
continuation prompt, Ctrl-C dropping the pending text (and leaving no
interrupt behind), a pasted block that opens with a comment, the break
level's editor, the history file, a batch run with a terminal on its
standard input, and the application commands /open, /save and /export
(also with two telvor programs on one application). usage: terminal_test.py TELVOR"""
import os
import pty
import select
import sys
import tempfile
import time

TELVOR = os.path.abspath(sys.argv[1])
failures = []


class Session:
    """telvor on a pseudo-terminal, with its own history folder."""

    def __init__(self, args, state, cwd=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                os.environ["XDG_STATE_HOME"] = state
                os.environ["TELVOR_INI"] = os.path.join(state, "win.ini")
                os.environ["TERM"] = "xterm"
                os.execv(TELVOR, [TELVOR] + args)
            finally:
                os._exit(127)  # never the parent's clean-up in the child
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


# Names typed for Save As; the window's Save As dialog refuses the same
# (window_test.cpp, kSaveAsCases).
SAVE_AS_CASES = [
    (b"two words", b"Invalid file name."),
    (b"notes.txt", b"File name must have '.APP' extension."),
    (b"/nonexistent-folder/GONE", b"Unable to save application with this name."),
    (b"kept", b"TELVOR - KEPT.APP"),
]

# New names for the export file DEFAULT.KEL; the window's Rename refuses
# the same (window_test.cpp, kRenameCases).
RENAME_CASES = [
    (b"sub/x.kel", b"Invalid file name.  You cannot specify a full path."),
    (b"much-too-long.kel", b"Invalid file name.  You cannot specify a full path."),
    (b"default", b"Can't rename an export file to an existing export file."),
    (b"rules.kel", None),
]

with tempfile.TemporaryDirectory() as work:
    state = os.path.join(work, "state")
    os.mkdir(state)
    s = Session([], state, cwd=work)
    expect(s, "application prompt", b"=> ")
    s.send(b'(defrule kept (x) => (printout t "kept fired" t))\r')
    s.send(b"(def-kel-fun triple (?x) (* ?x 3))\r")
    # External data and a construct longer than 8 KB are kept whole.
    long_text = "z" * 9000
    with open(os.path.join(work, "long.kel"), "w") as f:
        f.write('(def-external-data rec (a 0 2 :16bit))\n')
        f.write(f'(defrule long (y) => (printout t "{long_text}" t))\n')
    s.send(b'(load "long.kel")\r')
    expect(s, "long file loaded", b"T\r\n")
    s.send(b"/save\r")
    for typed, said in SAVE_AS_CASES:
        expect(s, "save as prompt", b"Save application as: ")
        s.send(typed + b"\r")
        expect(s, f"save as {typed!r}", said)
    # Export's Rename checks the new name as the window does.
    s.send(b"/export\r")
    expect(s, "export list", b"1 DEFAULT.KEL")
    s.send(b"1\r")
    expect(s, "export choice", b"[e/r/c]")
    s.send(b"r\r")
    for typed, said in RENAME_CASES:
        expect(s, f"rename prompt before {typed!r}", b"New name [DEFAULT.KEL]: ")
        s.send(typed + b"\r")
        if said:
            expect(s, f"rename to {typed!r} refused", said)
    expect(s, "prompt after rename", b"=> ")
    s.send(b"/export *\r")
    expect(s, "prompt after export", b"=> ")
    s.send(b"(+ 0 0)\r")
    expect(s, "a form after the export", b"0\r\n")
    exported = os.path.join(work, "RULES.KEL")
    text = open(exported).read() if os.path.exists(exported) else ""
    if not text.startswith("(DEF-KEL-FUN TRIPLE") or "(DEFRULE KEPT" not in text:
        failures.append(f"export wrote {text[:300]!r}")
    if long_text not in text or "(DEF-EXTERNAL-DATA REC" not in text:
        failures.append(f"external data or the long rule not exported whole: {len(text)} characters")
    # A change, then /open: asked to save; No drops the change.
    s.send(b"(defrule dropped =>)\r")
    s.send(b"/open kept\r")
    expect(s, "save question on open", b"Save changes to application")
    expect(s, "save question keys", b"[y/n/c]")
    s.send(b"n\r")
    expect(s, "opened", b"TELVOR - KEPT.app")
    s.send(b"(triple 4)\r")
    expect(s, "function back", b"12\r\n")
    s.send(b"(rules)\r")
    expect(s, "rules back", b"For a total of 2 rules")
    s.send(b"(ppexternal-data rec)\r")
    expect(s, "external data back", b"REC")
    # Leaving a changed application that has a name asks first.
    s.send(b"(defrule late =>)\r")
    s.send(b"/quit\r")
    expect(s, "save question on quit", b"[y/n/c]")
    s.send(b"c\r")
    expect(s, "cancelled quit goes on", b"=> ")
    s.send(b"(+ 1 1)\r")
    expect(s, "a form after the cancelled quit", b"2\r\n")
    s.send(b"(exit)\r")
    expect(s, "save question on (exit)", b"[y/n/c]")
    s.send(b"c\r")
    s.send(b"(+ 2 2)\r")
    expect(s, "a form after the cancelled exit", b"4\r\n")
    # CLEAR leaves a new untitled application: Save asks for a name.
    s.send(b"(clear)\r")
    s.send(b"/save\r")
    expect(s, "save as after clear", b"Save application as: ")
    s.send(b"\r")
    expect(s, "save as cancelled", b"=> ")
    s.send(b"/quit\r")
    if s.finish() != 0:
        failures.append("/quit after open did not end the session")

    # Two programs open the one application; each works on its own copy,
    # and the later save wins whole.
    first = Session([], state, cwd=work)
    second = Session([], state, cwd=work)
    for name, t in (("first", first), ("second", second)):
        expect(t, f"{name} prompt", b"=> ")
        t.send(b"/open kept\r")
        expect(t, f"{name} opened", b"TELVOR - KEPT.app")
    first.send(b"(defrule from-first =>)\r")
    first.send(b"/save\r")
    expect(first, "first saved", b"TELVOR - KEPT.app")
    second.send(b"(defrule from-second =>)\r")
    second.send(b"/save\r")
    expect(second, "second saved", b"TELVOR - KEPT.app")
    for t in (first, second):
        t.send(b"(exit)\r")
        t.finish()
    # An application named on the command line is opened.
    s = Session(["KEPT.app"], state, cwd=work)
    expect(s, "opened after two saves", b"TELVOR - KEPT.app")
    s.send(b"(rules)\r")
    expect(s, "the later save's rules", b"For a total of 3 rules")
    if b"FROM-SECOND" not in s.out or b"FROM-FIRST" in s.out:
        failures.append(f"two saves mixed: {s.out[-300:]!r}")
    s.send(b"(exit)\r")
    s.finish()

for f in failures:
    print("FAIL", f)
if not failures:
    print("all terminal checks passed")
sys.exit(1 if failures else 0)
