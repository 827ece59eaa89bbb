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
import sys

from kelize_data import open_arguments, read_facts

# The slots of each class, in the order of the fields of the facts.
FIELDS = {
    "guest": ["sex", "hobbies"],
    "last_seat": ["seat"], "count": ["c"], "context": ["state"],
    "stage": ["value"], "line": ["p1", "p2"],
}


def main(argv):
    src, out = open_arguments(argv, "usage: schemaize_data.py IN.clp [-o OUT.kel]")
    out.write("; schemata from %s\n" % src.rsplit("/", 1)[-1])
    facts = [fact[1:-1].split() for fact in read_facts(src)]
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
