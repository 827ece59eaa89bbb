// Indexes by name for the tables of named records (functions, global
// variables, rules, facts groups, schemas).
//
// The tables keep their own lists or bucket chains, whose order the
// listings show; these indexes stand beside them so that finding a record
// by its name, or the place of a new record in a list kept in name order,
// never walks the whole table. Their memory is the host's: a refusal takes
// the road of with_host_memory, and a change that fails so changes
// nothing (the owners index a record before they chain it).
#pragma once
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>

#include "core/kelobj.h"
#include "core/mem.h"

// Records by their name symbol: one record a name.
template <class Record>
class NameIndex {
 public:
  Record* find(const KelObject* name) const {
    auto it = map_.find(name);
    return it != map_.end() ? it->second : nullptr;
  }
  void insert(const KelObject* name, Record* record) {
    with_host_memory([&] { map_[name] = record; });
  }
  void erase(const KelObject* name) { map_.erase(name); }
  void clear() { map_.clear(); }

 private:
  std::unordered_map<const KelObject*, Record*> map_;
};

// A singly linked list of records (each with a SYMBOL `name` and a `next`
// link) kept in ascending byte order of the names' texts, the records of
// one name side by side with the newest first. The index knows the first
// and last record of each name, so that linking a record, unlinking it and
// finding the first of a name cost a lookup, not a walk of the list.
// Every change of the list goes through link and unlink.
template <class Record>
class SortedNameList {
 public:
  // The first record of the name, or null.
  Record* first(const KelObject* name) const {
    auto it = by_name_.find(name);
    return it != by_name_.end() ? it->second->second.first : nullptr;
  }

  // Links the record into the list that head starts, before the records of
  // its name already there.
  void link(Record*& head, Record* record) {
    auto found = by_name_.find(record->name);
    bool fresh = found == by_name_.end();
    typename Runs::iterator run;
    if (fresh) {
      // Both entries are made before the list changes; a refusal of the
      // second takes the first back.
      run = with_host_memory([&] { return runs_.emplace(std::string(record->name->u.text), Run{record, record}).first; });
      try {
        with_host_memory([&] { by_name_.emplace(record->name, run); });
      } catch (...) {
        runs_.erase(run);
        throw;
      }
    } else {
      run = found->second;
    }
    Record* previous = before(run);
    Record*& link = previous != nullptr ? previous->next : head;
    record->next = fresh ? link : run->second.first;
    link = record;
    run->second.first = record;
  }

  // Takes the record out of the list that head starts (it must be there).
  void unlink(Record*& head, Record* record) {
    auto found = by_name_.find(record->name);
    if (found == by_name_.end()) return;
    auto run = found->second;
    Record* previous = before(run);
    for (Record* r = run->second.first; r != record && r != nullptr; r = r->next) previous = r;
    Record*& link = previous != nullptr ? previous->next : head;
    if (link != record) return;
    link = record->next;
    if (run->second.first == record && run->second.last == record) {
      by_name_.erase(found);
      runs_.erase(run);
      return;
    }
    if (run->second.first == record) run->second.first = record->next;
    if (run->second.last == record) run->second.last = previous;
  }

  void clear() {
    by_name_.clear();
    runs_.clear();
  }

 private:
  struct Run {
    Record* first;
    Record* last;
  };
  using Runs = std::map<std::string, Run>;

  // The last record of the name before the run's, or null when the run
  // comes first.
  Record* before(typename Runs::iterator run) const {
    return run == runs_.begin() ? nullptr : std::prev(run)->second.last;
  }

  Runs runs_;
  std::unordered_map<const KelObject*, typename Runs::iterator> by_name_;
};
