// REINDEX-CASE-BASE: the engine's index of the application's case base
// CASE-BASES rebuilt from the records of a PELM11 case base: one slot per
// question, one case per active case record. The case schemas and slot
// definitions are made from the records' values directly; no text from the
// database is ever read back as KEL source.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbload.h"
#include "casebase/cbservices.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "pelm/pelm11.h"
#include "platform/win/msgbox.h"
#include "schema/schapi.h"
#include "schema/schema.h"

namespace {

// Field masks are 32 bits wide: lo names a bit in the low half and hi one in the high half, so
// hi(8) is 8 * 65536 = 524288. The same bit number means different fields in the two halves.
constexpr uint32_t lo(uint32_t b) { return b; }
constexpr uint32_t hi(uint32_t b) { return b << 16; }
constexpr int16_t kQuestion = CB_QUESTION_REC, kCase = CB_CASE_REC, kRoot = CB_ROOT_REC;
constexpr size_t kFieldRoom = 65536;

kel_object sym(const char* s) { return a_kel_symbol(s); }
kel_object str(const std::string& s) { return a_kel_string(s.c_str()); }

// Quotes and backslashes become blanks, as the texts always were cleaned.
std::string cleaned(std::string s) {
  // Each character is replaced in place, so the length stays the same and a quoted word keeps a
  // blank on either side.
  for (char& c : s)
    if (c == '"' || c == '\\') c = ' ';
  return s;
}

// A number answer: an optional sign, digits and at most one point, else
// null (the answer is then left out).
kel_object number_answer(const std::string& s) {
  // Digits are counted apart from the point, so a lone "-" or "." is refused while "5." passes as
  // a real. Blanks, exponents and a second point also give null: "12" becomes an integer, "-3.5" a
  // real, and "1e5" or " 7" nothing.
  size_t i = 0, digits = 0, points = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i])))
      ++digits;
    else if (s[i] == '.' && points == 0)
      ++points;
    else
      return nullptr;
  }
  if (digits == 0) return nullptr;
  if (points == 0) return intern_integer(static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)));
  return intern_float(std::strtod(s.c_str(), nullptr));
}

// A real value as the fixed form writes it (nearest millionth).
kel_object fixed_real(double v) {
  // The value goes out to text and back, so what is stored is the double nearest to the
  // six-decimal form: 0.85f, held as about 0.85000002, comes back as 0.85.
  char b[kFixedRealBufferSize];
  return intern_float(std::strtod(format_fixed_real(v, b, sizeof b), nullptr));
}

// Reads fields of the record last found for a kind, so CBFINDRECORD must come first. The handle is
// borrowed; Session closes it.
struct Reader {
  CB_HANDLE h;
  std::string buffer = std::string(kFieldRoom, '\0');
  template <class T>
  T value(uint32_t mask, int16_t kind) {
    // The value starts as zero and the status is not looked at, so a read that fails without
    // writing gives 0. No size is passed to the call, so T must have the width of the field.
    T v{};
    CBREADFIELD(&v, mask, kind, h);
    return v;
  }
  std::string text(uint32_t mask, int16_t kind) {
    // The buffer is blanked before each read so that no tail of a longer earlier text can show
    // through. The result ends at the first NUL, and a failed read gives an empty string.
    buffer.assign(kFieldRoom, '\0');
    if (CBREADFIELD(buffer.data(), mask, kind, h) != 0) return {};
    return buffer.c_str();
  }
};

// The case base open and the progress box shown for exactly the rebuild,
// however it ends.
struct Session {
  CB_HANDLE h = nullptr;
  HWND progress = 0;
  ~Session() {
    if (h != nullptr) CBCLOSE(h);
    if (progress != 0) PBHIDE(progress);
  }
};

// A slot definition: added, or changed where it exists, or added again.
bool define_slot(kel_object cb, kel_object* v) {
  kel_object nil = cb_sym.nil;
  kel_object rest[9];
  // Unused entries are passed as NIL, so callers may leave the tail of the array null.
  for (int i = 0; i < 9; ++i) rest[i] = v[i] != nullptr ? v[i] : nil;
  if (cb_add(cb, sym(":SLOT"), rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7])) return true;
  if (cb_modify(cb, sym(":SLOT"), rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7])) return true;
  return cb_add(cb, sym(":SLOT"), rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7]);
}

void retract_case(kel_object name) {
  // Called both before a case schema is built, to clear one of the same name, and after it is
  // indexed. The failure flag is reset so that a refused retraction does not linger into the next
  // change.
  if (get_symbol_schema(name) == nullptr) return;
  kel_object form[1] = {name};
  retract_schema_data(form, 1, 1);
  schema_change_failed = 0;
}

void box(HWND owner, const std::string& text) { MessageBox(owner, text.c_str(), "Pelmora", MB_ICONSTOP); }

}  // namespace

// The rebuild runs in a fixed order: drop the old index, copy the settings from the root record,
// define a slot for each question, add the active cases through short-lived schemas, write the
// index, then raise the root's counter. Questions come before cases because the case schemas use
// the QUESTION slots. The answer is 0 even when the case base cannot be opened.
int32_t reindex_case_base(const char* case_base, const char* user_id, const char* system_dir, int32_t user_mode,
                          int32_t use_title, int32_t parent_window) {
  Session session;
  session.progress = PBSHOW(static_cast<HWND>(parent_window), "Reindex", "Questions:", 114);
  if (CBOPEN(case_base != nullptr ? case_base : "", user_id, system_dir, &session.h) != 0) {
    // The handle is cleared so that the destructor does not close a case base that never opened;
    // the progress box is still hidden.
    session.h = nullptr;
    return 0;
  }
  Reader r{session.h};
  const kel_object cb = sym("CASE-BASES");
  const kel_object nil = cb_sym.nil;
  // The old index goes; the case base starts again from its schema.
  kel_object file = cb_get(cb, sym(":FILE"));
  cb_terminate(cb);
  if (file != nullptr && kel_type(file) == KT_STRING) std::remove(file->u.text);
  cb_init(cb);
  cb_read(cb, nullptr);
  // Makes the root record current for the settings read from it below.
  CBFINDRECORD(0, kRoot, session.h);
  kel_object v[9] = {};
  // The entries are slot name, type, match weight and mismatch weight, as for the questions below.
  // INSTANCE-OF has 0 for both, DESCRIPTION 10 and 0.
  kel_object instance_of[9] = {sym("INSTANCE-OF"), sym(":STRING"), intern_integer(0), intern_integer(0)};
  define_slot(cb, instance_of);
  kel_object description[9] = {sym("DESCRIPTION"), sym(":CHARACTER"), intern_integer(10), intern_integer(0)};
  define_slot(cb, description);
  cb_set(cb, sym(":FIXED-PERCENT-SLOT"), sym("DESCRIPTION"));
  cb_set(cb, sym(":FIXED-PERCENT-VALUE"), intern_integer(r.value<int8_t>(lo(2048), kRoot)));
  const kel_object prototype = sym("PROTOTYPE-SCHEMA");
  {
    kel_object form[5] = {prototype, SLOT_NAME, sym("DESCRIPTION"), SLOT_NAME, sym("NUMBER-KEY")};
    assert_schema_data(form, 5, 0, 0, 1, 1);
  }
  cb_set(cb, sym(":STRING-PREPROCESSOR"), nil);
  // The root keeps the threshold in hundredths: a stored 85 becomes 0.85 in user mode 1. In other
  // modes it is -1.0.
  float threshold = user_mode == 1 ? static_cast<float>(r.value<int16_t>(lo(16), kRoot) * 0.01) : -1.0f;
  cb_set(cb, sym(":THRESHOLD"), fixed_real(threshold));
  cb_set(cb, sym(":MAX-MATCHES"), intern_integer(r.value<uint16_t>(lo(64), kRoot)));
  cb_set(cb, sym(":ABSENCE-WEIGHT"), intern_integer(r.value<int8_t>(lo(4096), kRoot)));

  int16_t questions = 0;
  uint16_t qkey = 0;
  // The third argument's flag is 1 to start the walk and 0 to go on from the key just returned;
  // the first non-zero status ends it.
  for (CB_STATUS st = CBENUMRECORDS(kQuestion, 1, &qkey, session.h); st == 0;
       st = CBENUMRECORDS(kQuestion, 0, &qkey, session.h)) {
    PBMODIFY(session.progress, "Questions:", ++questions);
    CBFINDRECORD(qkey, kQuestion, session.h);
    int8_t type = r.value<int8_t>(lo(256), kQuestion);
    int8_t match = r.value<int8_t>(lo(64), kQuestion), mismatch = r.value<int8_t>(lo(128), kQuestion);
    // The same name is built from the key when cases are read, so key 12 must give QUESTION12 in
    // both places.
    std::string name = "QUESTION" + std::to_string(qkey);
    // Cleared for each question, or the range of an earlier number question would pass into one
    // that has none.
    for (kel_object& x : v) x = nullptr;
    v[0] = sym(name.c_str());
    v[1] = sym(type == 2 ? ":WORD" : type == 3 ? ":NUMBER" : ":STRING");
    v[2] = intern_integer(match);
    v[3] = intern_integer(-mismatch);
    // Number questions also carry their range and two fractions of it: for 0 to 100 the entries
    // are 0.0, 100.0, 10.0 and 0.015258.
    if (type == 3) {
      float minimum = r.value<float>(lo(512), kQuestion), maximum = r.value<float>(lo(1024), kQuestion);
      v[4] = fixed_real(minimum);
      v[5] = fixed_real(maximum);
      v[6] = fixed_real(static_cast<float>((maximum - minimum) / 10));
      v[7] = fixed_real(static_cast<float>((maximum - minimum) / 6554));
    }
    if (!define_slot(cb, v)) box(session.progress, "Could not index question " + std::to_string(qkey) + ".");
  }

  int16_t cases = 0;
  uint32_t ckey = 0;
  for (CB_STATUS st = CBENUMRECORDS(kCase, 1, &ckey, session.h); st == 0;
       st = CBENUMRECORDS(kCase, 0, &ckey, session.h)) {
    PBMODIFY(session.progress, "Cases:", ++cases);
    CBFINDRECORD(static_cast<int32_t>(ckey), kCase, session.h);
    // Only the low byte tells whether a case is active, so 513 (0x0201) counts as 1. Skipped cases
    // still move the progress count.
    if ((r.value<uint16_t>(lo(2048), kCase) & 0xFF) != 1) continue;
    std::vector<std::string> names = split_field_lines(r.text(hi(8), kCase));
    std::vector<std::string> answers = split_field_lines(r.text(lo(16384), kCase));
    std::vector<std::string> match = split_field_lines(r.text(lo(32768), kCase));
    std::vector<std::string> mismatch = split_field_lines(r.text(hi(1), kCase));
    std::string desc = answers.empty() ? std::string() : cleaned(answers[0]);
    if (use_title != 0) desc += " " + cleaned(r.text(lo(2), kCase));
    const std::string case_name = "CASE" + std::to_string(ckey);
    const kel_object case_symbol = sym(case_name.c_str());
    // A flat list: the schema's name, then for each slot the SLOT_NAME marker, the slot and its
    // values. Anything pushed later belongs to the slot last named.
    std::vector<kel_object> form = {case_symbol, SLOT_NAME, INSTANCE_OF_SYMBOL, prototype, SLOT_NAME,
                                    sym("NUMBER-KEY"), intern_integer(static_cast<int32_t>(ckey)), SLOT_NAME,
                                    sym("DESCRIPTION"), str(desc)};
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& qname = names[i];
      // The first eight characters, the length of "QUESTION", are skipped without being compared:
      // QUESTION12 gives 12, and a name of eight characters or fewer gives 0.
      long key = qname.size() > 8 ? std::strtol(qname.c_str() + 8, nullptr, 10) : 0;
      std::string answer = i + 1 < answers.size() ? cleaned(answers[i + 1]) : std::string();
      // A missing line counts as 122, which is neither of the special marks 123 and 124 tested
      // below.
      int m = i < match.size() ? (std::atoi(match[i].c_str()) & 0xFF) : 122;
      int mm = i < mismatch.size() ? (std::atoi(mismatch[i].c_str()) & 0xFF) : 122;
      if (CBFINDRECORD(static_cast<int32_t>(key), kQuestion, session.h) != 0) continue;
      int8_t type = r.value<int8_t>(lo(256), kQuestion);
      kel_object value = nullptr;
      // Only the exact text "Yes" gives "Y"; anything else, an empty answer included, gives "N". A
      // type outside 1 to 4 leaves the value null, and the question is left out of the case.
      if (type == 1) value = str(answer == "Yes" ? "Y" : "N");
      if (type == 2 || type == 4) value = str(answer);
      if (type == 3) value = number_answer(answer);
      if (value == nullptr) continue;
      std::string slot_name = "QUESTION" + std::to_string(key);
      kel_object slot = sym(slot_name.c_str());
      form.push_back(SLOT_NAME);
      form.push_back(slot);
      form.push_back(value);
      // Marks 123 and 124 are stored as extra values beside the answer, so the slot is first made
      // multiple-valued. With m 123 and mm 124 it holds three values: the answer, a match-weight
      // select pair and a mismatch-weight reject pair.
      if ((type == 1 || type == 4) && (m == 123 || m == 124 || mm == 123 || mm == 124)) {
        kel_object slot_form[10] = {slot,      SLOT_NAME, INSTANCE_OF_SYMBOL, SLOT_SYMBOL, SLOT_NAME,
                                    CARDINALITY_SYMBOL, MULTIPLE_SYMBOL, SLOT_NAME, INHERITS_SYMBOL, YES_SYMBOL};
        assert_schema_data(slot_form, 10, 0, 0, 1, 1);
        auto weights = [&](kel_object which, kel_object mark) {
          kel_object pair[2] = {which, mark};
          form.push_back(intern_sequence(pair, 2));
        };
        if (m == 123) weights(cb_sym.kw_match_weight, cb_sym.kw_select);
        if (m == 124) weights(cb_sym.kw_match_weight, cb_sym.kw_reject);
        if (mm == 123) weights(cb_sym.kw_mismatch_weight, cb_sym.kw_select);
        if (mm == 124) weights(cb_sym.kw_mismatch_weight, cb_sym.kw_reject);
      }
    }
    // The case schema exists only around cb_add: an old one is cleared, the new one asserted and
    // indexed, then retracted again.
    retract_case(case_symbol);
    assert_schema_data(form.data(), static_cast<int32_t>(form.size()), 0, 0, 1, 1);
    kel_object none = cb_sym.nil;
    if (!cb_add(cb, case_symbol, none, none, none, none, none, none, none, none))
      box(session.progress, "Could not index case " + std::to_string(ckey) + ".");
    retract_case(case_symbol);
  }
  cb_write(cb, nullptr);

  // User modes 1 and 2 each have their own counter in the root record; other modes leave the
  // record alone.
  uint32_t stamp_mask = user_mode == 1 ? lo(1024) : user_mode == 2 ? hi(32) : 0;
  if (stamp_mask != 0 && CBFINDRECORD(0, kRoot, session.h) == 0) {
    // The counter is unsigned, so after 4294967295 it goes on at 0. The flush follows the field
    // write to put the changed record out.
    uint32_t stamp = r.value<uint32_t>(stamp_mask, kRoot) + 1;
    CBWRITEFIELD(&stamp, stamp_mask, kRoot, session.h);
    CBFLUSHRECORD(kRoot, 0, 1, session.h);
  }
  return 0;
}
