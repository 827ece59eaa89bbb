// The schema benchmark: a hierarchy of schemata, each with ten slots,
// defined through DEFSCHEMA text, then queried: inherited values read the
// way GET-SCHEMA-VALUE reads them, and IS-A-P over random pairs.
//
//   telvor_schemabench [COUNT [DEPTH [QUERIES [FANOUT]]]]
//
// The tree is grown depth first with at most FANOUT children a schema (5
// by default) and DEPTH levels (8), until COUNT schemata (100000) exist;
// with a small DEPTH the rest are further roots. The root of each tree
// gives all ten slots a value; a schema at level L gives slot L mod 10 a
// value of its own and inherits the other nine. Each phase runs in a
// function of its own (define_phase, get_phase, is_a_phase) so that
// callgrind's --toggle-collect can count its instructions alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/loop.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "schema/schema.h"
#include "system/system.h"

namespace {

int quiet_box(const win::MessageBoxCall& call) { return win::default_button(call.style); }
void quiet_user_init() { set_console_mode(1); }

struct Node {
  int parent;
  int level;
};

std::vector<Node> grow_tree(int count, int depth, int fanout) {
  std::vector<Node> nodes;
  std::vector<int> children;
  // Depth first: a stack of open schemata that may still take children.
  while (static_cast<int>(nodes.size()) < count) {
    nodes.push_back({-1, 0});
    children.push_back(0);
    std::vector<int> stack = {static_cast<int>(nodes.size()) - 1};
    while (!stack.empty() && static_cast<int>(nodes.size()) < count) {
      int top = stack.back();
      if (nodes[top].level + 1 >= depth || children[top] >= fanout) {
        stack.pop_back();
        continue;
      }
      ++children[top];
      nodes.push_back({top, nodes[top].level + 1});
      children.push_back(0);
      stack.push_back(static_cast<int>(nodes.size()) - 1);
    }
  }
  return nodes;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

[[gnu::noinline]] void define_phase(const std::vector<Node>& nodes) {
  std::string text;
  for (size_t i = 0; i < nodes.size(); ++i) {
    text = "(defschema S" + std::to_string(i);
    if (nodes[i].parent >= 0) text += " (is-a S" + std::to_string(nodes[i].parent) + ")";
    if (nodes[i].parent < 0) {
      for (int s = 0; s < 10; ++s) text += " (slot" + std::to_string(s) + " v" + std::to_string(s) + ")";
    } else {
      text += " (slot" + std::to_string(nodes[i].level % 10) + " own" + std::to_string(i) + ")";
    }
    text += ")";
    eval_string(text.c_str());
  }
}

[[gnu::noinline]] long get_phase(const std::vector<kel_object>& names, const std::vector<kel_object>& slots,
                                 const std::vector<int>& picks) {
  long found = 0;
  for (size_t q = 0; q + 1 < picks.size(); q += 2) {
    SCHEMA* s = get_symbol_schema(names[picks[q]]);
    SLOT_VALUE* v = get_slot_values(s, schema_slot_index(s, slots[picks[q + 1] % 10]));
    if (v != nullptr && (v->flags & kEntryInherited)) ++found;
  }
  return found;
}

[[gnu::noinline]] long is_a_phase(const std::vector<kel_object>& names, const std::vector<int>& picks) {
  long yes = 0;
  for (size_t q = 0; q + 1 < picks.size(); q += 2) yes += internal_is_a_p(names[picks[q]], names[picks[q + 1]]);
  return yes;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  int depth = argc > 2 ? std::atoi(argv[2]) : 8;
  int queries = argc > 3 ? std::atoi(argv[3]) : 1000000;
  int fanout = argc > 4 ? std::atoi(argv[4]) : 5;
  win::set_message_box_responder(quiet_box);
  install_library_ui_hooks();
  start_engine(nullptr, quiet_user_init, nullptr);

  std::vector<Node> nodes = grow_tree(count, depth, fanout);
  auto t = std::chrono::steady_clock::now();
  define_phase(nodes);
  double define_s = seconds_since(t);

  std::vector<kel_object> names, slots;
  for (size_t i = 0; i < nodes.size(); ++i) names.push_back(a_kel_symbol(("S" + std::to_string(i)).c_str()));
  for (int s = 0; s < 10; ++s) slots.push_back(a_kel_symbol(("SLOT" + std::to_string(s)).c_str()));
  std::mt19937 rng(42);
  std::vector<int> picks(2 * static_cast<size_t>(queries));
  // IS-A-P pairs: a schema of the deepest level against a random ancestor
  // (half of the pairs) or a random schema.
  std::vector<int> deepest;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].level == depth - 1) deepest.push_back(static_cast<int>(i));
  if (deepest.empty()) deepest.push_back(static_cast<int>(nodes.size()) - 1);
  for (int q = 0; q < queries; ++q) {
    int a = deepest[rng() % deepest.size()];
    int b = static_cast<int>(rng() % nodes.size());
    if (q % 2 == 0) {
      int up = static_cast<int>(rng() % (nodes[a].level + 1));
      b = a;
      for (int k = 0; k < up && nodes[b].parent >= 0; ++k) b = nodes[b].parent;
    }
    picks[2 * q] = a;
    picks[2 * q + 1] = b;
  }
  t = std::chrono::steady_clock::now();
  long yes = is_a_phase(names, picks);
  double is_a_s = seconds_since(t);

  for (int q = 0; q < queries; ++q) {
    picks[2 * q] = static_cast<int>(rng() % nodes.size());
    picks[2 * q + 1] = static_cast<int>(rng() % 10);
  }
  t = std::chrono::steady_clock::now();
  long inherited = get_phase(names, slots, picks);
  double get_s = seconds_since(t);

  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const char* problem = nullptr;
  if (std::getenv("SCHEMA_BENCH_CHECK") != nullptr) problem = check_schema_store();
  std::printf("schemata %zu, depth %d, fan-out %d, slots 10\n", nodes.size(), depth, fanout);
  std::printf("define     %8.3f s  (%.2f us a schema)\n", define_s, define_s * 1e6 / nodes.size());
  std::printf("IS-A-P     %8.3f s  (%.1f ns a query, %ld of %d true)\n", is_a_s, is_a_s * 1e9 / queries, yes,
              queries);
  std::printf("GET        %8.3f s  (%.1f ns a query, %ld inherited)\n", get_s, get_s * 1e9 / queries, inherited);
  std::printf("peak RSS   %8ld KiB\n", usage.ru_maxrss);
  if (problem != nullptr) std::printf("inconsistent: %s\n", problem);
  return problem != nullptr ? 1 : 0;
}
