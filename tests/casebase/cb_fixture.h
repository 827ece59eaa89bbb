// A whole engine with schemas of the test's own making: the case-base
// schemas, cases and queries that case-based reasoning reads through its
// schema table, held here as slot lists. Each test starts with no schema
// and no case base, in a folder of its own for index files.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbschema.h"
#include "casebase/cbservices.h"
#include "core/kelobj.h"
#include "tests/core/session_fixture.h"

namespace cbtest {

using Slots = std::vector<std::pair<kel_object, std::vector<kel_object>>>;
inline std::map<kel_object, Slots>& schemas() {
  static std::map<kel_object, Slots> s;
  return s;
}

inline std::vector<std::pair<kel_object, std::vector<kel_object>>>::iterator find_slot(Slots& slots, kel_object slot) {
  for (auto it = slots.begin(); it != slots.end(); ++it)
    if (it->first == slot) return it;
  return slots.end();
}

inline const CbSchemaAccess& fake_access() {
  static const CbSchemaAccess access = [] {
    CbSchemaAccess a;
    a.schema_kind = [](kel_object name) { return schemas().count(name) != 0 ? 1 : 0; };
    a.slot_names = [](kel_object name, std::vector<kel_object>* out) {
      auto it = schemas().find(name);
      if (it == schemas().end()) return false;
      for (auto& [slot, values] : it->second) out->push_back(slot);
      return true;
    };
    a.slot_values = [](kel_object name, kel_object slot, std::vector<kel_object>* out) {
      auto it = schemas().find(name);
      if (it == schemas().end()) return false;
      auto s = find_slot(it->second, slot);
      if (s == it->second.end()) return false;
      *out = s->second;
      return true;
    };
    a.set_slot_value = [](kel_object name, kel_object slot, kel_object value) {
      auto it = schemas().find(name);
      if (it == schemas().end()) return false;
      auto s = find_slot(it->second, slot);
      if (s == it->second.end()) return false;
      s->second = {value};
      return true;
    };
    a.put_slot_value = [](kel_object name, kel_object slot, kel_object value) {
      auto it = schemas().find(name);
      if (it == schemas().end()) return false;
      auto s = find_slot(it->second, slot);
      if (s == it->second.end()) return false;
      s->second.push_back(value);
      return true;
    };
    return a;
  }();
  return access;
}

inline kel_object sym(const char* s) { return a_kel_symbol(s); }
inline kel_object str(const char* s) { return a_kel_string(s); }
inline kel_object num(int32_t i) { return intern_integer(i); }
inline kel_object real(double d) { return intern_float(d); }
inline kel_object seq(std::vector<kel_object> v) { return intern_sequence(v.data(), static_cast<uint32_t>(v.size())); }

// Sets (or adds) a slot of a schema, making the schema when needed.
inline void set_slot(kel_object schema, kel_object slot, std::vector<kel_object> values) {
  Slots& slots = schemas()[schema];
  auto s = find_slot(slots, slot);
  if (s == slots.end())
    slots.push_back({slot, std::move(values)});
  else
    s->second = std::move(values);
}
inline void remove_slot(kel_object schema, kel_object slot) {
  Slots& slots = schemas()[schema];
  auto s = find_slot(slots, slot);
  if (s != slots.end()) slots.erase(s);
}

// A case-base schema with sound settings: threshold 0, unlimited matches,
// the file, key slot KEY, default match type :WORD, default weights 10 and
// 0, absence weight 0, blank and comma as separators, no word tables.
inline kel_object case_base_schema(const char* name, const std::string& file) {
  kel_object cb = sym(name);
  schemas().erase(cb);
  set_slot(cb, sym("CB-THRESHOLD"), {real(0.0)});
  set_slot(cb, sym("CB-MAX-MATCHES"), {num(-1)});
  set_slot(cb, sym("CB-FILE"), {str(file.c_str())});
  set_slot(cb, sym("CB-KEY"), {sym("KEY")});
  set_slot(cb, sym("CB-FIXED-PERCENT-SLOT"), {sym("NIL")});
  set_slot(cb, sym("CB-FIXED-PERCENT-VALUE"), {num(0)});
  set_slot(cb, sym("CB-DEFAULT-MATCH-TYPE"), {sym(":WORD")});
  set_slot(cb, sym("CB-DEFAULT-MATCH-WEIGHT"), {num(10)});
  set_slot(cb, sym("CB-DEFAULT-MISMATCH-WEIGHT"), {num(0)});
  set_slot(cb, sym("CB-ABSENCE-WEIGHT"), {num(0)});
  set_slot(cb, sym("CB-CHARACTER-PREPROCESSOR"), {sym("NIL")});
  set_slot(cb, sym("CB-WORD-PREPROCESSOR"), {sym("NIL")});
  set_slot(cb, sym("CB-STRING-PREPROCESSOR"), {sym("NIL")});
  set_slot(cb, sym("CB-SEPARATORS"), {str(" "), str(",")});
  set_slot(cb, sym("CB-IGNORED-WORDS"), {});
  set_slot(cb, sym("CB-SYNONYMS"), {});
  set_slot(cb, sym("CB-SLOT-SYNONYMS"), {});
  return cb;
}

}  // namespace cbtest

class CaseBaseTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    cb_install_schema_access(cbtest::fake_access());
    cb_free_all_case_bases();
    cbtest::schemas().clear();
    dir_ = std::filesystem::temp_directory_path() /
           ("telvor-cb-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    cb_free_all_case_bases();
    cbtest::schemas().clear();
    std::filesystem::remove_all(dir_);
    SessionTest::TearDown();
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // What evaluating the text gives, and the warnings it printed.
  std::string run(const std::string& text) {
    clear_output();
    std::string v = eval(text);
    return v;
  }

  std::filesystem::path dir_;
};
