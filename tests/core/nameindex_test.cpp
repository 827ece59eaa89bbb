// The sorted list with its index by name keeps exactly the list that
// inserting in name order by walking would give (records of one name side
// by side, newest first), through any mix of links and unlinks.
#include "core/nameindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Record {
  kel_object name;
  Record* next;
  int id;
};

TEST(NameIndexTest, SortedListMatchesTheWalkingInsertThroughRandomLinksAndUnlinks) {
  // Names that share prefixes and differ in case and length, so that byte
  // order matters.
  static const char* const texts[] = {"A", "AB", "ABC", "B", "a", "b", "A-1", "A-10", "A-2", "Z", "", "~"};
  std::vector<KelObject> names(std::size(texts));
  for (size_t i = 0; i < names.size(); ++i) {
    names[i].header = KT_SYMBOL;
    names[i].u.text = texts[i];
  }
  std::vector<Record> records(400);
  std::vector<Record*> model;  // the list as the walking insert keeps it
  std::vector<bool> linked(records.size(), false);
  SortedNameList<Record> index;
  Record* head = nullptr;
  std::mt19937 random(7);
  for (int step = 0; step < 4000; ++step) {
    size_t k = random() % records.size();
    Record* r = &records[k];
    if (!linked[k]) {
      r->name = &names[random() % names.size()];
      r->id = static_cast<int>(k);
      index.link(head, r);
      auto at = std::find_if(model.begin(), model.end(), [&](Record* m) {
        return std::strcmp(m->name->u.text, r->name->u.text) >= 0;
      });
      model.insert(at, r);
    } else {
      index.unlink(head, r);
      model.erase(std::find(model.begin(), model.end(), r));
    }
    linked[k] = !linked[k];
    std::vector<Record*> list;
    for (Record* p = head; p != nullptr; p = p->next) list.push_back(p);
    ASSERT_EQ(list, model) << "step " << step;
    for (KelObject& n : names) {
      auto first = std::find_if(model.begin(), model.end(), [&](Record* m) { return m->name == &n; });
      ASSERT_EQ(index.first(&n), first == model.end() ? nullptr : *first) << "step " << step << " " << n.u.text;
    }
  }
  index.clear();
  EXPECT_EQ(index.first(&names[0]), nullptr);
}

}  // namespace
