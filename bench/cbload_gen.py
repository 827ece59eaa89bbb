#!/usr/bin/env python3
# Writes a case-base text of N cases (default 10 000) on standard output:
# three questions (a list, a number, a yes-or-no question), four actions,
# and cases that answer every question and name one action.
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
w = sys.stdout.write
w('BEGIN QUESTION PRODUCT TITLE "Which device?" ANSWERS TYPE : LIST LIST : "laser" "inkjet" "scanner" END QUESTION\n')
w('BEGIN QUESTION AGE TITLE "Age in months" ANSWERS TYPE : NUMBER MIN : 0 MAX : 120 END QUESTION\n')
w('BEGIN QUESTION NET TITLE "On the network?" ANSWERS TYPE : YES_OR_NO END QUESTION\n')
for a in range(1, 5):
    w(f'BEGIN ACTION FIX{a} TITLE "Fix number {a}" END ACTION\n')
products = ["laser", "inkjet", "scanner"]
for c in range(1, n + 1):
    w(f'BEGIN CASE C{c} TITLE "Case {c}" DESCRIPTION "The device fails in way {c % 97}"\n'
      f'  QUESTIONS PRODUCT : "{products[c % 3]}" AGE : "{c % 120}" NET : "{"Yes" if c % 2 else "No"}"\n'
      f'  ACTIONS FIX{c % 4 + 1}\nEND CASE\n')
