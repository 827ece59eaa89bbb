#!/usr/bin/env python3
"""Turn a reference data file (one DEFFACTS of one-line facts) into KEL schema forms
for the schema versions of the benchmarks.

    schemaize_data.py IN.clp [-o OUT.kel]

Every fact becomes an instance of the class named by its relation, its fields the
slots of FIELDS in order, in the order the facts stand. A guest of Manners is one
schema named by the guest, holding all its hobbies (the facts of one guest, one a
hobby, come together); the other instances take names of their own (the relation
and a number).
"""
import re
import sys

FACT = re.compile(r"^\s*\(([^()]*)\)\s*$")

# The slots of each class, in the order of the fields of the facts.
FIELDS = {
    "guest": ["sex", "hobbies"],
    "last_seat": ["seat"], "count": ["c"], "context": ["state"],
    "stage": ["value"], "line": ["p1", "p2"],
}


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: schemaize_data.py IN.clp [-o OUT.kel]")
    src = argv[1]
    out = sys.stdout
    if len(argv) >= 4 and argv[2] == "-o":
        out = open(argv[3], "w")
    out.write("; schemata from %s\n" % src.rsplit("/", 1)[-1])
    facts = []
    with open(src) as f:
        for line in f:
            line = line.split(";", 1)[0].rstrip()
            if line.endswith(")") and line.count("(") < line.count(")"):
                line = line[:-1]
            m = FACT.match(line)
            if m and not m.group(1).lower().startswith("deffacts"):
                facts.append(m.group(1).split())
    guests, order, numbers = {}, [], {}
    forms = []
    for f in facts:
        rel, fields = f[0], f[1:]
        if rel == "guest":
            name, sex, hobby = fields
            if name not in guests:
                guests[name] = (sex, [])
                forms.append(("guest", name))
            guests[name][1].append(hobby)
            continue
        numbers[rel] = numbers.get(rel, 0) + 1
        slots = " ".join("(%s %s)" % (s, v) for s, v in zip(FIELDS[rel], fields))
        forms.append(("form", "(DEFSCHEMA %s%d (INSTANCE-OF %s) %s)" % (rel, numbers[rel], rel, slots)))
    for kind, text in forms:
        if kind == "guest":
            sex, hobbies = guests[text]
            text = "(DEFSCHEMA %s (INSTANCE-OF guest) (sex %s) (hobbies %s))" % (text, sex, " ".join(hobbies))
        out.write(text + "\n")
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main(sys.argv)
