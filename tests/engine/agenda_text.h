// The agenda as the randomised network tests compare it with a plain
// matcher: one text per activation, "RULE: b1 b2 ...", sorted. Each binding
// of the match is written as the number of the fact it holds, the name of
// the schema it holds, or N where a negated pattern holds nothing.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"

namespace run_test {

inline std::vector<std::string> agenda_match_texts() {
  std::vector<std::string> out;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    std::string s = std::string(a->rule->name->u.text) + ":";
    int d = join_depth(a->match->join);
    for (int i = 0; i < d; ++i) {
      RHS_BIND* b = lpm_bindings(a->match)[i];
      std::string item = "N";
      if (b != nullptr) {
        kel_object v = rhs_values(b)[0];
        item = kel_type(v) == KT_SYMBOL ? std::string(v->u.text) : std::to_string(fact_number(object_fact(v)));
      }
      s += (i ? " " : "") + item;
    }
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace run_test
