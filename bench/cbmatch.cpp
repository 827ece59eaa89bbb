// Case-base retrieval: the scoring and ranking of CB-MATCH over 10 000 and
// 65 535 generated cases (the most one case base holds: keys are 16-bit) with ten slots of mixed match types, beside a
// plain linear scan that computes the same scores from the same features
// held case by case (the floor an index must beat). The run checks that
// both give the same ranking, and reports the index's size beside the
// features' own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "casebase/cbcontext.h"
#include "casebase/cbservices.h"
#include "core/kelobj.h"
#include "system/system.h"

namespace {

// Slots 0-2 :STRING exact (10, 0); 3-4 :STRING with a mismatch weight
// (10, -5); 5-6 :WORD (10, 0), three words a case of 200; 7-8 :NUMBER
// 0 to 1000, delta 1, radius 20 (10, 0); 9 :CHARACTER (10, 0).
constexpr int kSlots = 10;
// The index and the linear scan are both cut off at this length, so their result lists can be
// compared entry by entry.
constexpr int kMaxMatches = 20;
enum Kind { EXACT, MISMATCH, WORDS, NUMBER, CHARS };
const Kind kKinds[kSlots] = {EXACT, EXACT, EXACT, MISMATCH, MISMATCH, WORDS, WORDS, NUMBER, NUMBER, CHARS};

// One case as the linear scan sees it. Every slot gets at least one value in make_world, which is
// why the scan may read have[0] without a test.
struct Case {
  // Per slot: the feature ids (texts) or the bucket (numbers), sorted.
  std::vector<uint32_t> values[kSlots];
  // The sum of the match weights of the slots, ten for each, so 100 for a finished case.
  int32_t total;
};

struct World {
  CASE_BASE* cb = nullptr;
  std::vector<Case> cases;
  CB_FEATURES query;
  // The query's features numbered as in Case::values, so the scan compares integers and never
  // texts.
  std::vector<std::vector<uint32_t>> query_ids;  // per slot
  std::vector<std::string> texts;                // feature id -> text
  CB_NUMBER_GRID grid;
  size_t feature_bytes = 0;
};

// Gives each distinct text a dense number. The proposed id is the current length of texts, and
// try_emplace drops it when the text is already known, so texts[id] stays the text of that id.
uint32_t text_id(World& w, std::unordered_map<std::string, uint32_t>& ids, const std::string& t) {
  auto [it, fresh] = ids.try_emplace(t, static_cast<uint32_t>(w.texts.size()));
  if (fresh) w.texts.push_back(t);
  return it->second;
}

// Cuts a text into its distinct three-character pieces, with two spaces of padding at each end.
// "C17" becomes a frame of seven characters and so five pieces, from "  C" to "7  ".
std::vector<std::string> trigrams(const std::string& text) {
  std::string framed = "  " + text + "  ";
  std::vector<std::string> out;
  for (size_t i = 0; i + 3 <= framed.size(); ++i) out.push_back(framed.substr(i, 3));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string slot_name(int s) { return "S" + std::to_string(s); }

// Builds one set of cases twice over from the same random draws: once into the index, once into
// the plain vectors of World. The store must be expanded and its slots defined before the cases go
// in, and it is flushed at the end, before anything is scored.
std::unique_ptr<World> make_world(int n) {
  static bool started = false;
  if (!started) {
    start_engine(nullptr, nullptr, nullptr);
    started = true;
  }
  auto w = std::make_unique<World>();
  // The seed is fixed for each size, so every run measures the same cases.
  std::mt19937 rng(12345 + n);
  w->cb = new CASE_BASE;
  w->cb->name = a_kel_symbol("BENCH");
  w->cb->max_matches = kMaxMatches;
  w->cb->threshold = 0.0;
  w->cb->separators[static_cast<unsigned char>(' ')] = 1;
  w->cb->next = case_base_list;
  case_base_list = w->cb;
  current_case_base = w->cb;
  CB_STORE* s = cb_store_create("bench.idx");
  // The case base owns the store from here on: its destructor frees it.
  w->cb->index = s;
  cb_expand_index(s);
  cb_set_default_weights(s, 10, 0);
  for (int i = 0; i < kSlots; ++i) {
    std::string name = slot_name(i);
    uint16_t type = kKinds[i] == NUMBER ? kCbTypeNumber
                    : kKinds[i] == WORDS ? kCbTypeWord
                    : kKinds[i] == CHARS ? kCbTypeCharacter
                                         : kCbTypeString;
    CB_SLOT_NODE* node = cb_define_slot(s, name.c_str(), type, 10, kKinds[i] == MISMATCH ? -5 : 0);
    if (type == kCbTypeNumber) {
      cb_set_number_grid(s, node, 0.0, 1000.0, 1.0, 20.0);
      // Both number slots are given the same bounds, delta and radius, so the one grid kept here
      // serves the scan for either of them.
      w->grid = node->grid;
    }
  }
  std::unordered_map<std::string, uint32_t> ids;
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<uint32_t>(k)); };
  w->cases.resize(static_cast<size_t>(n));
  for (int key = 0; key < n; ++key) {
    cb_index_add_case(s, key);
    Case& c = w->cases[static_cast<size_t>(key)];
    c.total = 0;
    for (int i = 0; i < kSlots; ++i) {
      std::string name = slot_name(i);
      std::vector<std::string> feats;
      switch (kKinds[i]) {
        case EXACT: feats = {"V" + std::to_string(pick(50))}; break;
        case MISMATCH: feats = {"M" + std::to_string(pick(8))}; break;
        case WORDS:
          // The three draws can repeat a word. The duplicates are dropped below, so a case holds
          // one to three words in such a slot.
          for (int k = 0; k < 3; ++k) feats.push_back("W" + std::to_string(pick(200)));
          break;
        case CHARS: feats = trigrams("C" + std::to_string(pick(100))); break;
        case NUMBER: {
          double v = pick(1001);
          cb_index_add_feature(s, name.c_str(), &v, static_cast<uint16_t>(key), 10, 0);
          c.values[i].push_back(cb_bucket_of(w->grid, v));
          break;
        }
      }
      // A feature is added once for a case and slot, as the scan counts it once. For a number slot
      // the list is empty and its value has already been added above.
      std::sort(feats.begin(), feats.end());
      feats.erase(std::unique(feats.begin(), feats.end()), feats.end());
      for (auto& f : feats) {
        cb_index_add_feature(s, name.c_str(), f.c_str(), static_cast<uint16_t>(key), 10,
                             kKinds[i] == MISMATCH ? -5 : 0);
        c.values[i].push_back(text_id(*w, ids, f));
      }
      // The ids follow the order in which texts first appeared, not the order of the texts, so
      // they need a sort of their own before linear_scan can use binary_search.
      std::sort(c.values[i].begin(), c.values[i].end());
      w->feature_bytes += c.values[i].size() * sizeof(uint32_t) + 2;  // the ids and the slot's weights
      c.total += 10;
    }
  }
  // The query: one value per slot, two words in the word slots.
  w->query_ids.resize(kSlots);
  // The query's slots are listed from 9 down to 0, while query_ids is indexed by slot number, so
  // the scan does not depend on this order.
  for (int i = kSlots - 1; i >= 0; --i) {
    CB_SLOT_FEATURES rec{a_kel_symbol(slot_name(i).c_str()), {}};
    std::vector<std::string> feats;
    switch (kKinds[i]) {
      case EXACT: feats = {"V7"}; break;
      case MISMATCH: feats = {"M3"}; break;
      case WORDS: feats = {"W11", "W42"}; break;
      case CHARS: feats = trigrams("C17"); break;
      case NUMBER: {
        rec.values.push_back({intern_integer(500), 0, 0});
        w->query_ids[i].push_back(cb_bucket_of(w->grid, 500.0));
        break;
      }
    }
    for (auto& f : feats) {
      rec.values.push_back({a_kel_string(f.c_str()), 0, 0});
      // A query text that no case holds gets a fresh id here, which the scan then finds nowhere,
      // as it should.
      w->query_ids[i].push_back(text_id(*w, ids, f));
    }
    w->query.slots.push_back(std::move(rec));
  }
  if (cb_store_flush(s, nullptr, false) == 0) std::abort();
  return w;
}

// The same scores from the cases' own features.
std::vector<CB_MATCH_ENTRY> linear_scan(const World& w) {
  struct Ranked {
    uint16_t key;
    float score;
  };
  // The lower score is worse, and between equal scores the higher key: of cases 12 and 40 with the
  // same score, 40 ranks behind.
  auto worse = [](const Ranked& x, const Ranked& y) { return x.score != y.score ? x.score < y.score : x.key > y.key; };
  // The standard heap keeps its greatest element in front. With the order turned round, that is
  // the worst case kept, the one to be replaced next.
  auto heap_order = [&](const Ranked& x, const Ranked& y) { return worse(y, x); };
  std::vector<Ranked> kept;
  for (size_t key = 0; key < w.cases.size(); ++key) {
    const Case& c = w.cases[key];
    int64_t t = 0;
    for (int i = 0; i < kSlots; ++i) {
      const std::vector<uint32_t>& q = w.query_ids[static_cast<size_t>(i)];
      // A slot's weight is divided evenly among the query's values in parts of 10000. Two words
      // count 5000 each, so one hit adds 10 * 5000 = 50000 and both together 100000, as much as a
      // full match in a single-value slot.
      const int32_t share = 10000 / static_cast<int32_t>(q.size());
      const std::vector<uint32_t>& have = c.values[i];
      for (uint32_t v : q) {
        switch (kKinds[i]) {
          case EXACT:
          case WORDS:
          case CHARS:
            if (std::binary_search(have.begin(), have.end(), v)) t += 10 * share;
            break;
          case MISMATCH:
            // A slot of this kind holds a single text, so one comparison decides: a hit adds
            // 100000 and a miss takes away 50000.
            t += (have[0] == v ? 10 : -5) * share;
            break;
          case NUMBER:
            t += cb_interpolate_weight(w.grid, static_cast<uint16_t>(have[0]), static_cast<uint16_t>(v), 10, 0) * share;
            break;
        }
      }
    }
    // Ten full matches make 1 000 000, so the narrowing to 32 bits loses nothing.
    int32_t s = cb_plain_score(static_cast<int32_t>(t), c.total);
    // The counterpart of the threshold of 0.0 that make_world gives the case base.
    if (s < 0) continue;
    Ranked node{static_cast<uint16_t>(key), static_cast<float>(s)};
    if (static_cast<int>(kept.size()) < kMaxMatches) {
      kept.push_back(node);
      std::push_heap(kept.begin(), kept.end(), heap_order);
    } else if (node.score > kept.front().score) {
      // The worst kept case moves to the back, is overwritten, and the heap is restored. Keys come
      // in rising order, so a later case with an equal score ranks behind those kept, and the
      // strict comparison above is enough to keep it out.
      std::pop_heap(kept.begin(), kept.end(), heap_order);
      kept.back() = node;
      std::push_heap(kept.begin(), kept.end(), heap_order);
    }
  }
  std::sort(kept.begin(), kept.end(), [&](const Ranked& x, const Ranked& y) { return worse(y, x); });
  std::vector<CB_MATCH_ENTRY> out;
  for (auto& r : kept) out.push_back({r.key, r.score / 10000.0f});
  return out;
}

// Builds a world at its first use and keeps it for both benchmarks. There is one place for sizes
// up to 10000 and one for larger ones, so each may serve a single size only.
World& world(int n) {
  static std::unique_ptr<World> worlds[2];
  std::unique_ptr<World>& w = worlds[n > 10000 ? 1 : 0];
  if (w == nullptr) {
    w = make_world(n);
    std::vector<CB_MATCH_ENTRY> a = cb_score_cases(w->cb, &w->query), b = linear_scan(*w);
    bool same = a.size() == b.size();
    // Scores are compared for exact equality, so the scan has to arrive at the same floats as the
    // index, down to the rounding.
    for (size_t i = 0; same && i < a.size(); ++i) same = a[i].key == b[i].key && a[i].score == b[i].score;
    if (!same) {
      std::fprintf(stderr, "the index and the linear scan disagree at %d cases\n", n);
      std::abort();
    }
    std::fprintf(stderr, "%d cases: index data block %zu bytes, features %zu bytes (%.2fx)\n", n,
                 w->cb->index->block.size(), w->feature_bytes,
                 static_cast<double>(w->cb->index->block.size()) / static_cast<double>(w->feature_bytes));
  }
  // make_world leaves the world built last as the current case base, so it is set again on every
  // call.
  current_case_base = w->cb;
  return *w;
}

// The world is fetched before the timed loop, which keeps building and checking it out of the
// figures.
void BM_CbMatch(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cb_score_cases(w.cb, &w.query));
}
BENCHMARK(BM_CbMatch)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_LinearScan(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(linear_scan(w));
}
BENCHMARK(BM_LinearScan)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
