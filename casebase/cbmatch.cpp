// Matching: the scoring of every case against a query's features (integer
// accumulators in units of 1/10000 weight, the absence weight, the :SELECT
// and :REJECT marks, the fixed-percent slot, the shaping x / (2 - x)), the
// ranking with its tie rules, and the built-ins that match, hand out the
// result and print it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbschema.h"
#include "casebase/cbservices.h"
#include "core/ex.h"
#include "core/io.h"
#include "core/print.h"
#include "core/uihooks.h"

namespace {

// Marks are stored in the accumulators themselves in place of a sum. Both fit in an int32_t, and
// code that adds to or scales an accumulator has to test for them first.
constexpr int32_t kSelectMark = 327000000;
constexpr int32_t kRejectMark = -327000000;

bool is_mark(int32_t t) { return t == kSelectMark || t == kRejectMark; }

// An accumulator stays strictly between the two marks, so that no sum of
// weights ever reads as one (or overflows).
int32_t bounded(int64_t v) {
  // The sum arrives in 64 bits so that it cannot wrap before the clamp; the result lies between
  // -326999999 and 326999999.
  return static_cast<int32_t>(std::clamp<int64_t>(v, kRejectMark + 1, kSelectMark - 1));
}

// The shaping x / (2 - x) of a in units of 1/10000.
int32_t shape(int64_t a) {
  // Integer form of 2 / (2 - x) - 1. For a = 5000: 200000000 / 15000 = 13333, less 10000 gives
  // 3333. The cap keeps the result at 10000 or below and also keeps the divisor from reaching zero
  // at a = 20000.
  if (a > 10000) return 10000;
  return static_cast<int32_t>(200000000 / (20000 - a) - 10000);
}

// Makes up for what the integer share per value loses: three values of weight 1 add 3 * 3333 =
// 9999, which becomes 10000 again.
int64_t round_thousands(int64_t t) { return (t + 500) / 1000 * 1000; }

bool still_there(const CASE_BASE* cb, const CB_STORE* index) {
  // The list is searched by address and cb is read only once it is found there, so the pointer may
  // already be stale when this is called. The index is compared too, because the case base may
  // have been given another one.
  for (CASE_BASE* c = case_base_list; c != nullptr; c = c->next)
    if (c == cb) return cb->index == index;
  return false;
}

// Whether the fixed-percent slot counts, with the warning when the case
// base names one that the index does not define.
bool fixed_slot_defined(CASE_BASE* cb) {
  if (cb->fixed_percent_slot == nullptr) return false;
  if (cb_slot_type(cb->index, cb->fixed_percent_slot->u.text) != 0) return true;
  a_warning("Ignoring undefined FIXED-PERCENT-SLOT %s", {cb->fixed_percent_slot->u.text});
  return false;
}

// The larger of the fixed-percent slot's weights.
int32_t fixed_weight(CASE_BASE* cb) {
  // Reads the slot without a null test, so call it only after fixed_slot_defined has given true.
  int8_t m = 0, mm = 0;
  cb_slot_weights(cb->index, cb->fixed_percent_slot->u.text, &m, &mm);
  return std::max(m, mm);
}

}  // namespace

int32_t cb_plain_score(int32_t t, int32_t w) {
  // t is in units of 1/10000 weight and w is the case's whole weight. With t = 300000 and w = 60
  // the quotient is 5000, shaped to 3333. The marks are tested first because they are not sums,
  // and a case without weight gets -10000 or 0 instead of a division by zero.
  if (t == kSelectMark) return 10000;
  if (t == kRejectMark) return -10000;
  if (w == 0) return t < 0 ? -10000 : 0;
  return shape(round_thousands(t) / w);
}

int32_t cb_fixed_percent_score(int32_t t, int32_t p, int32_t w1, int32_t w2, int32_t v) {
  // t and w1 belong to the ordinary slots, p and w2 to the fixed slot, and v is its percentage. A
  // select mark in either part wins over a reject mark in the other.
  if (t == kSelectMark || p == kSelectMark) return 10000;
  if (t == kRejectMark || p == kRejectMark) return -10000;
  int64_t t1 = round_thousands(t), p1 = round_thousands(p);
  int64_t r;
  // A part with no weight drops out and the other keeps its own percentage; it is not scaled up to
  // fill the gap.
  if (w1 == 0) {
    if (w2 == 0) return 0;
    r = v * p1 / w2;
  } else if (w2 == 0) {
    r = (100 - v) * t1 / w1;
  } else {
    // With v = 40, p = 100000, w2 = 10, t = 150000 and w1 = 30 this is 400000 + 300000 = 700000.
    // Dividing by 100 gives 7000, which shape turns into 5384.
    r = v * p1 / w2 + (100 - v) * t1 / w1;
  }
  return shape(r / 100);
}

// Keeps one accumulator per key between the lowest and highest, adds the postings of each query
// value to it, then turns the sums into scores and ranks them. An absent index, an absent query or
// an empty key range gives an empty result.
std::vector<CB_MATCH_ENTRY> cb_score_cases(CASE_BASE* cb, const CB_FEATURES* query_in) {
  std::vector<CB_MATCH_ENTRY> result;
  CB_STORE* index = cb->index;
  if (index == nullptr || query_in == nullptr) return result;
  int32_t lo = cb_min_key(index), hi = cb_max_key(index);
  if (hi < lo) return result;
  // The match works on its own copy of the query: an event handler run
  // between slots may start another match.
  const CB_FEATURES query = *query_in;
  const uint32_t n = static_cast<uint32_t>(hi - lo + 1);
  // Each case starts as if it lacked every query slot, and the absence weight is taken back when a
  // slot is first found. With absence weight -2 and three slots a case starts at -60000; one slot
  // matched with weight 10 makes it -60000 + 20000 + 100000 = 60000.
  const int32_t a = cb->absence_weight, u = a * 10000;
  const int32_t q = static_cast<int32_t>(query.slots.size());
  const CB_SLOT_FEATURES* fixed_record = nullptr;
  if (fixed_slot_defined(cb))
    for (const auto& s : query.slots)
      if (s.slot == cb->fixed_percent_slot) fixed_record = &s;
  // The fixed slot's absence is counted in its own accumulator, hence q - 1 here.
  std::vector<int32_t> totals(n, bounded(int64_t{fixed_record != nullptr ? q - 1 : q} * u));
  std::vector<int32_t> fixed;
  if (fixed_record != nullptr) fixed.assign(n, u);
  std::vector<uint8_t> flags;
  if (a != 0) flags.assign(n, 0);
  // The settings are read before the loop, so a handler that changes them during the match does
  // not affect this run.
  const int32_t threshold = static_cast<int32_t>(cb->threshold * 10000.0);
  const int32_t fixed_value = cb->fixed_percent_value;
  const int32_t max_matches = cb->max_matches;
  int32_t f = fixed_record != nullptr ? fixed_weight(cb) : 0;

  for (const CB_SLOT_FEATURES& r : query.slots) {
    // Bit 2 means that the current ordinary slot was already found in the case, so it is cleared
    // for each slot. Bit 1 does the same for the fixed slot and needs no clearing, as that slot
    // comes up once.
    for (auto& fl : flags) fl &= static_cast<uint8_t>(~2);
    bool into_fixed = &r == fixed_record;
    std::vector<int32_t>& acc = into_fixed ? fixed : totals;
    const uint8_t bit = into_fixed ? 1 : 2;
    const char* slot = r.slot->u.text;
    uint16_t type = cb_slot_type(index, slot);
    // A slot's weight is split evenly over its query values, four values giving 2500 each. This
    // relies on the slot having at least one value.
    const int32_t share = 10000 / static_cast<int32_t>(r.values.size());
    for (const CB_FEATURE_VALUE& v : r.values) {
      double number;
      std::string text;
      const void* key = cb_feature_key(type, v.value, &number, &text);
      // A value that yields no key for the slot's type is skipped but was still counted in share,
      // so it lowers what the slot can reach.
      if (key == nullptr) continue;
      CB_FEATURE_ITERATOR it;
      cb_iterator_reset(index, &it);
      uint16_t k;
      int8_t w;
      while (cb_next_posting(index, slot, key, &it, &k, &w)) {
        // Guards the vectors, which cover only lo to hi.
        if (k < lo || k > hi) continue;
        uint32_t i = k - static_cast<uint32_t>(lo);
        int32_t& t = acc[i];
        // Select replaces whatever is there, even a reject, and a reject does not replace a
        // select. The outcome is the same in whichever order the two are met.
        if (w == kCbSelect) {
          t = kSelectMark;
        } else if (w == kCbReject) {
          if (t != kSelectMark) t = kRejectMark;
        } else if (!is_mark(t)) {
          int64_t sum = t;
          // The absence weight is given back once per slot, however many of its values match.
          if (a != 0 && (flags[i] & bit) == 0) {
            flags[i] |= bit;
            sum -= u;
          }
          t = bounded(sum + int64_t{w} * share);
        }
      }
    }
    // Handlers may run here and end the case base or change its index, so the check has to come
    // before cb or index is used again. The result is still empty at that point.
    ui_poll_events(1, 0);
    if (!still_there(cb, index)) return result;
  }

  // Ranking: kept are the best cases at or above the threshold, at most
  // max-matches of them; among equal scores the lower key is better.
  struct Ranked {
    uint16_t key;
    float score;
  };
  auto worse = [](const Ranked& x, const Ranked& y) {
    return x.score != y.score ? x.score < y.score : x.key > y.key;
  };
  // The standard heap keeps its greatest element in front; with the arguments swapped that is the
  // worst kept case, the one to drop when a better one arrives.
  auto heap_order = [&](const Ranked& x, const Ranked& y) { return worse(y, x); };  // the worst on top
  std::vector<Ranked> kept;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t key = static_cast<uint16_t>(lo + static_cast<int32_t>(i));
    uint16_t total = cb_case_weight_total(index, key);
    // A key inside the range need not belong to a case.
    if (total == kCbNoIndex) continue;
    int32_t s = fixed_record != nullptr ? cb_fixed_percent_score(totals[i], fixed[i], total - f, f, fixed_value)
                                        : cb_plain_score(totals[i], total);
    if (s < threshold) continue;
    Ranked node{key, static_cast<float>(s)};
    // A negative max-matches means no limit.
    if (max_matches < 0 || static_cast<int32_t>(kept.size()) < max_matches) {
      kept.push_back(node);
      std::push_heap(kept.begin(), kept.end(), heap_order);
    } else if (node.score > kept.front().score) {
      std::pop_heap(kept.begin(), kept.end(), heap_order);
      kept.back() = node;
      std::push_heap(kept.begin(), kept.end(), heap_order);
    }
  }
  std::sort(kept.begin(), kept.end(), [&](const Ranked& x, const Ranked& y) { return worse(y, x); });
  result.reserve(kept.size());
  for (const Ranked& r : kept) result.push_back({r.key, r.score / 10000.0f});
  return result;
}

int32_t cb_match_schema(kel_object query_name) {
  // Works on the current case base, so cb_init has to succeed first. The new query features stay
  // with the case base afterwards, because cb_retrieve_slot_score reads them.
  CASE_BASE* cb = current_case_base;
  cb_free_query_features(cb->query_features);
  cb->query_features = nullptr;
  cb->query_features = cb_query_features(query_name);
  CB_STORE* index = cb->index;
  std::vector<CB_MATCH_ENTRY> entries = cb_score_cases(cb, cb->query_features);
  // An event handler may have ended the case base meanwhile.
  if (!still_there(cb, index)) return -1;
  // Room starts at 20 and at least doubles when it runs short: from 20, 25 entries reserve 40 and
  // 45 entries reserve 45.
  size_t capacity = std::max<size_t>(cb->results.capacity(), 20);
  if (entries.size() > capacity) capacity = std::max(2 * capacity, entries.size());
  cb->results.reserve(capacity);
  cb->results.assign(entries.begin(), entries.end());
  cb->result_count = static_cast<int32_t>(entries.size());
  return cb->result_count;
}

// ---------------------------------------------------------------- the built-ins

namespace {

const char* const kNoIndex = " on case base %A failed\n\t because a valid COMPRESSED-HASH file had not been read.";

bool has_index(const char* op, CASE_BASE* cb) {
  if (cb->index != nullptr) return true;
  a_warning((std::string(op) + kNoIndex).c_str(), {cb->name});
  return false;
}

// The entry of a retrieval: the tests in order with their warnings.
const CB_MATCH_ENTRY* retrieval(const char* op, kel_object slot, int32_t p) {
  // Positions count from 1 up to result_count, which is what decides validity, as results may
  // still hold entries of an earlier match. The pointer returned leads into results and is good
  // until the next match refills it.
  CASE_BASE* cb = current_case_base;
  if (!has_index(op, cb)) return nullptr;
  std::string head = op;
  // A slot adds one more %A to the text, so each warning below has two forms whose arguments must
  // follow the placeholders in order.
  if (slot != nullptr) head += " %A";
  head += " on case base %A failed\n\t because ";
  if (cb->query_features == nullptr) {
    std::string text = head + "no MATCH operation has been performed.";
    if (slot != nullptr)
      a_warning(text.c_str(), {slot, cb->name});
    else
      a_warning(text.c_str(), {cb->name});
    return nullptr;
  }
  if (p < 1 || p > cb->result_count) {
    std::string text = head + "of the invalid position argument %ld.";
    if (slot != nullptr)
      a_warning(text.c_str(), {slot, cb->name, static_cast<long>(p)});
    else
      a_warning(text.c_str(), {cb->name, static_cast<long>(p)});
    return nullptr;
  }
  return &cb->results[static_cast<size_t>(p - 1)];
}

}  // namespace

int32_t cb_match(kel_object case_base, kel_object query) {
  if (!cb_init(case_base)) return -100;
  CASE_BASE* cb = current_case_base;
  if (!has_index("MATCH", cb)) return -100;
  if (cb_schema_kind(query) == 0) {
    a_warning("MATCH on case base %A failed\n\t because the argument %A is not a schema.", {cb->name, query});
    return -100;
  }
  // Makes positions of the previous match invalid while handlers run during the new one.
  cb->result_count = 0;
  // A case base that vanished during the match gives 0, so -100 is left for calls that were
  // refused.
  return std::max(cb_match_schema(query), 0);
}

kel_object cb_retrieve_match(kel_object case_base, int32_t position) {
  if (!cb_init(case_base)) return nullptr;
  const CB_MATCH_ENTRY* e = retrieval("RETRIEVE-MATCH", nullptr, position);
  return e != nullptr ? intern_integer(e->key) : nullptr;
}

double cb_retrieve_match_score(kel_object case_base, int32_t position) {
  if (!cb_init(case_base)) return -100.0;
  const CB_MATCH_ENTRY* e = retrieval("RETRIEVE-MATCH-SCORE", nullptr, position);
  // Scores lie between -1 and 1, so -100 cannot be mistaken for one.
  return e != nullptr ? static_cast<double>(e->score) : -100.0;
}

double cb_retrieve_slot_score(kel_object case_base, kel_object slot, int32_t position) {
  if (!cb_init(case_base)) return -100.0;
  CASE_BASE* cb = current_case_base;
  // A missing slot is passed as nil, so that the warning still names a slot argument.
  const CB_MATCH_ENTRY* e = retrieval("RETRIEVE-SLOT-SCORE", slot != nullptr ? slot : cb_sym.nil, position);
  if (e == nullptr) return -100.0;
  const uint16_t key = e->key;
  const CB_SLOT_FEATURES* record = nullptr;
  for (const auto& s : cb->query_features->slots)
    if (s.slot == slot) record = &s;
  // A slot the query did not use has score 0, as has one the index does not know.
  if (record == nullptr) return 0.0;
  const char* name = record->slot->u.text;
  uint16_t type = cb_slot_type(cb->index, name);
  if (type == 0) return 0.0;
  bool fixed = fixed_slot_defined(cb);
  const double a = cb->absence_weight;
  // Repeats for one slot and one case what cb_score_cases does for all, because that function
  // keeps no sums per slot. Here q is in whole weight units and is scaled by 10000 further down.
  double q = a;
  bool absence_taken = false, rejected = false;
  const double n = static_cast<double>(record->values.size());
  for (const CB_FEATURE_VALUE& v : record->values) {
    double number;
    std::string text;
    const void* k = cb_feature_key(type, v.value, &number, &text);
    if (k == nullptr) continue;
    CB_FEATURE_ITERATOR it;
    cb_iterator_reset(cb->index, &it);
    uint16_t pk;
    int8_t w;
    while (cb_next_posting(cb->index, name, k, &it, &pk, &w)) {
      if (pk != key) continue;
      if (w == kCbSelect) return 1.0;
      if (w == kCbReject) {
        // The scan goes on after a reject because a later select still wins and returns 1.0.
        rejected = true;
        continue;
      }
      if (rejected) continue;
      if (!absence_taken) {
        q -= a;
        absence_taken = true;
      }
      q += w / n;
      break;
    }
  }
  if (rejected) return -1.0;
  // Limits the value before the cast, since converting a double outside the int32_t range is
  // undefined.
  int32_t m = static_cast<int32_t>(std::clamp(q * 10000.0, -2147483648.0, 2147483647.0));
  int32_t total = cb_case_weight_total(cb->index, key);
  int32_t score;
  if (fixed) {
    int32_t f = fixed_weight(cb);
    // The other part is passed as 0, so the score shows this slot alone, but measured against the
    // whole case. Without a fixed slot, a weight of 10 matched fully in a case of 40 gives 100000
    // / 40 = 2500, shaped to 1428, so 0.1428.
    score = slot == cb->fixed_percent_slot ? cb_fixed_percent_score(0, m, total - f, f, cb->fixed_percent_value)
                                           : cb_fixed_percent_score(m, 0, total - f, f, cb->fixed_percent_value);
  } else {
    score = cb_plain_score(m, total);
  }
  return score / 10000.0;
}

bool cb_finish_match(kel_object case_base) {
  if (!cb_init(case_base)) return false;
  CASE_BASE* cb = current_case_base;
  if (!has_index("FINISH-MATCH", cb)) return false;
  // The features serve as the sign that a match took place, so a second call in a row ends here
  // with the warning.
  if (cb->query_features == nullptr) {
    a_warning("FINISH-MATCH on case base %A failed\n\t because no MATCH operation has been performed.", {cb->name});
    return false;
  }
  cb_free_query_features(cb->query_features);
  cb->query_features = nullptr;
  cb->result_count = 0;
  return true;
}

void cb_display_matches(kel_object case_base, kel_object query, kel_object stream) {
  if (!cb_init(case_base)) return;
  CASE_BASE* cb = current_case_base;
  if (!has_index("DISPLAY-MATCHES", cb)) return;
  if (cb_schema_kind(query) == 0) {
    a_warning("DISPLAY-MATCHES on case base %A failed\n\t because the argument %A is not a schema.", {cb->name, query});
    return;
  }
  STREAM* out;
  // No stream, nil and t all mean the debug stream; anything else has to be a stream, and this is
  // settled before the old match is discarded.
  if (stream == nullptr || stream == cb_sym.nil || stream == cb_sym.t) {
    out = debug_io();
  } else if ((out = as_stream(stream)) == nullptr) {
    a_warning("DISPLAY-MATCHES on case base %A failed\n\t because of non-stream argument %A.", {cb->name, stream});
    return;
  }
  cb_free_query_features(cb->query_features);
  cb->query_features = nullptr;
  cb->result_count = 0;
  int32_t n = cb_match_schema(query);
  if (n < 0) return;  // the case base is gone
  a_printf(out, "DISPLAY-MATCHES: Matching schema %A against the case base %A:\n", {query, cb->name});
  if (n == 0) {
    a_printf(out, "  There were 0 cases matching against a threshold of %.4f.\n", {cb->threshold});
  } else {
    if (n == 1)
      a_printf(out, "  There was 1 case ");
    else
      a_printf(out, "  There were %ld cases ", {static_cast<long>(n)});
    if (cb->max_matches >= 0)
      a_printf(out, "(max: %ld) matching against a threshold of %.4f:\n",
               {static_cast<long>(cb->max_matches), cb->threshold});
    else
      a_printf(out, "(max: infinity) matching against a threshold of %.4lf:\n", {cb->threshold});
    // The second bound keeps the index inside results even if its size is less than n.
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(cb->results.size()); ++i)
      a_printf(out, "    %2ld:  <%.4f> %ld \n",
               {static_cast<long>(i + 1), static_cast<double>(cb->results[i].score),
                static_cast<long>(cb->results[i].key)});
  }
  // The printed matches cannot be fetched by position afterwards, but the query features remain,
  // so a retrieval complains of its position and not of a missing MATCH.
  cb->result_count = 0;
}
