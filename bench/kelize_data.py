#!/usr/bin/env python3
"""Turn a reference data file (one DEFFACTS of one-line facts) into KEL ASSERT forms.

    kelize_data.py IN.clp [-o OUT.kel]

The facts are asserted in the order they stand, as a reset would assert them.
"""
import re
import sys

GROUP = 20
FACT = re.compile(r"^\s*(\([^()]*\))\s*$")


def open_arguments(argv, usage):
    """The reference file named first and the output (-o OUT, else standard output)."""
    if len(argv) < 2:
        sys.exit(usage)
    out = sys.stdout
    if len(argv) >= 4 and argv[2] == "-o":
        out = open(argv[3], "w")
    return argv[1], out


def read_facts(src):
    """The one-line facts of the reference file's DEFFACTS, in the order they stand."""
    facts = []
    with open(src) as f:
        for line in f:
            line = line.split(";", 1)[0].rstrip()
            if line.endswith(")") and line.count("(") < line.count(")"):
                line = line[:-1]          # the DEFFACTS's closing parenthesis
            m = FACT.match(line)
            if m and not m.group(1).lower().startswith("(deffacts"):
                facts.append(m.group(1))
    return facts


def main(argv):
    src, out = open_arguments(argv, "usage: kelize_data.py IN.clp [-o OUT.kel]")
    out.write("; facts from %s\n" % src.rsplit("/", 1)[-1])
    facts = read_facts(src)
    # A few facts to a form keeps the batch transcript short.
    for i in range(0, len(facts), GROUP):
        out.write("(ASSERT %s)\n" % "\n        ".join(facts[i:i + GROUP]))
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main(sys.argv)
