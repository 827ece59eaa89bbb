// The schema store's operations, shared by the files of the schema system:
// record access and layout, the symbol-to-schema table and the root list,
// slot reference lists, slot combinations, slot schemata, slot values and
// slot value groups, parents and the extended hierarchy, inheritance
// vectors, propagation down the hierarchy, assertion and removal of schema
// data, the relation registrations, and the consistency checker.
//
// Records are replaced whenever their slots or parents change, so no
// record pointer is held across a call that can re-lay a schema: callers
// hold names and look the record up again with get_symbol_schema.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/check.h"
#include "core/kelobjut.h"
#include "schema/schservices.h"

struct FCALL;

// ---------------------------------------------------------------- consistency checks

// Walks the whole store and answers the first broken invariant as a text
// (null when all hold): every bound record is found under its name, parents
// and children lists agree, the root list holds exactly the parentless
// normal schemata, records are laid out by their combination, values are
// in value order without repeats, single-valued slots hold at most one
// value, every slot schema is in the table under its id, every ancestor
// test of the inheritance vectors agrees with the parents' closure; every
// reset record is in its name's bucket, alone under its name, of one kind,
// with each saved slot once and its values in value order without repeats;
// every relation registration stands for a local value of a user RELATION
// slot and every such value is registered once.
const char* check_schema_store();

// ---------------------------------------------------------------- globals

// Set when a schema change fails part-way; cleared at the start of every
// assertion, modification and retraction.
extern int32_t schema_change_failed;
// The names of the schemata without parents, newest first.
extern LIST_CELL* schema_root_list;

// ---------------------------------------------------------------- records

inline bool is_slot_schema(const SCHEMA* s) { return (s->flags & kSchemaSlotSchema) != 0; }
inline bool is_clean_instance(const SCHEMA* s) { return (s->flags & kSchemaCleanInstance) != 0; }
inline bool is_normal_layout(const SCHEMA* s) { return (s->flags & kSchemaClass) != 0; }
inline bool is_class(const SCHEMA* s) { return is_normal_layout(s) && (s->flags & kSchemaFullLayout) == 0; }
inline bool is_instance(const SCHEMA* s) {
  return is_clean_instance(s) || (is_normal_layout(s) && (s->flags & kSchemaFullLayout) != 0);
}
inline bool is_system_slot_schema(const SCHEMA* s) { return (s->flags & kSchemaSystemSlot) != 0; }
inline NORMAL_SCHEMATA* as_normal(SCHEMA* s) { return static_cast<NORMAL_SCHEMATA*>(s); }
inline SLOT_SCHEMATA* as_slot_schema(SCHEMA* s) { return static_cast<SLOT_SCHEMATA*>(s); }
inline const char* schema_text(kel_object symbol) { return symbol->u.text; }

// Entry 0 and the slot entries of any layout.
SLOT_ENTRY* schema_entries(SCHEMA* s);
// The class of a clean instance (the record of its INSTANCE-OF value).
NORMAL_SCHEMATA* instance_class(SCHEMA* clean);
// The combination by which the record's entries are laid out: its own, its
// class's for a clean instance, none for a slot schema.
SLOT_COMBINATION_NODE* layout_combination(SCHEMA* s);
// The slot count of a combination (0 for none).
uint16_t combination_count(const SLOT_COMBINATION_NODE* c);
// Allocation sizes in engine units.
size_t normal_record_units(uint16_t slots);
size_t clean_record_units(uint16_t slots);
// Frees a normal or clean record with the size it was made with (by the
// combination given).
void free_schema_record(SCHEMA* s, const SLOT_COMBINATION_NODE* layout);

void set_symbol_schema(SCHEMA* record);
// Empties the name index (every re-initialisation).
void reset_schema_name_index();
void delete_symbol_schema(kel_object name);
// kind 1 normal, 2 clean instance, 3 slot schema, 4 relation slot schema.
void init_schema_header(SCHEMA* s, kel_object name, int kind, int32_t reset);
void copy_schema_header(const SCHEMA* from, SCHEMA* to);
void init_slot_entry(SLOT_ENTRY* entry, int32_t inherited, int32_t reset);
void copy_slot_entry(const SLOT_ENTRY* from, SLOT_ENTRY* to);

// The slot reference list: slot schemata in ascending slot id, each once.
struct SLOT_REF {
  SLOT_SCHEMATA* slot;
  SLOT_REF* next;
};
SLOT_REF* insert_slot_ref(SLOT_REF* list, SLOT_SCHEMATA* slot);
int32_t slot_ref_member_p(const SLOT_REF* list, uint16_t slot_id);
SLOT_REF* merge_slot_ref_lists(const SLOT_REF* a, const SLOT_REF* b);
SLOT_REF* remove_slot_refs(SLOT_REF* list, const SLOT_REF* removed);
SLOT_REF* keep_inheriting_slot_refs(SLOT_REF* list);
SLOT_REF* copy_slot_ref_list(const SLOT_REF* list);
void free_slot_ref_list(SLOT_REF* list);
int32_t slot_inherited_from_parents_p(const LIST_CELL* parent_names, SLOT_SCHEMATA* slot);
SLOT_REF* collect_inherited_slots(const SLOT_COMBINATION_NODE* combination, const SLOT_REF* excluded,
                                  const LIST_CELL* parent_names, const SLOT_REF* included);
SLOT_REF* collect_lost_inherited_slots(SCHEMA* record, const SLOT_COMBINATION_NODE* combination,
                                       const SLOT_REF* kept, const LIST_CELL* removed_parents);

// A fresh list of the names in the record's relation entry (its parents;
// the class of a clean instance; SLOT or RELATION of a slot schema).
LIST_CELL* schema_parent_names(SCHEMA* s);

// A parentless class made because something named it.
SCHEMA* make_schema(kel_object name);

struct SLOT_GROUP;
NORMAL_SCHEMATA* create_normal_schema(kel_object name, SLOT_COMBINATION_NODE* combination, SLOT_GROUP* relation,
                                      const SLOT_REF* inherited, const SLOT_REF* own, kel_object documentation,
                                      int32_t reset);
CLEAN_INSTANCE_SCHEMATA* create_clean_instance(kel_object name, NORMAL_SCHEMATA* class_record,
                                               const SLOT_REF* inherited, const SLOT_REF* own,
                                               kel_object documentation, int32_t reset);
NORMAL_SCHEMATA* init_copied_normal(SCHEMA* old, SLOT_COMBINATION_NODE* new_combination,
                                    SLOT_COMBINATION_NODE* old_combination, LIST_CELL* add_relation,
                                    LIST_CELL* remove_relation, const SLOT_REF* inherited, const SLOT_REF* own,
                                    kel_object documentation, int32_t reset, int32_t parents_changed,
                                    int32_t current_only);
CLEAN_INSTANCE_SCHEMATA* convert_to_clean_instance(SCHEMA* old, NORMAL_SCHEMATA* class_record,
                                                   SLOT_COMBINATION_NODE* old_combination, kel_object class_name,
                                                   const SLOT_REF* inherited, kel_object documentation,
                                                   int32_t reset);
// Whether an instance of the class needs a pattern index of its own (it
// then takes the full layout): the class has none, or a pattern the class's
// index hands on names the instance.
int32_t instance_needs_own_spc_p(NORMAL_SCHEMATA* class_record, kel_object instance_name);
// The pattern index's upkeep (schpat.cpp): a record made or replaced under
// the name is noted, so that its index and those below it are made again
// before the next drive; a record that goes for good gives back the index
// it owns.
void note_spc_stale(kel_object name);
void release_schema_spc(SCHEMA* s);

// Announces a new own slot entry (hook, justification, logical support).
void announce_own_entry(SCHEMA* s, SLOT_ENTRY* entry, SLOT_SCHEMATA* slot, int32_t reset, bool traced);
// Whether changes of the record's entry call the trace hooks.
bool schema_traced(const SCHEMA* s, const SLOT_ENTRY* entry);
// Whether a LOGICAL right-hand side is running.
bool inside_logical_rhs();

// ---------------------------------------------------------------- slot combinations

struct SLOT_COMBINATION_NODE {
  uint16_t flags;   // bit 1: some slot does not inherit
  uint16_t count;
  LIST_CELL* patterns;
  SLOT_COMBINATION_NODE* first_extension;
  SLOT_COMBINATION_NODE* next_sibling;
};  // the ids follow, the extending (highest) id first
constexpr uint16_t kScoNonInheriting = 0x0002;
inline uint16_t* sco_ids(SLOT_COMBINATION_NODE* c) { return reinterpret_cast<uint16_t*>(c + 1); }
inline const uint16_t* sco_ids(const SLOT_COMBINATION_NODE* c) { return reinterpret_cast<const uint16_t*>(c + 1); }

SLOT_COMBINATION_NODE* make_slot_combination(uint16_t count, SLOT_SCHEMATA* slot, SLOT_COMBINATION_NODE* parent);
int32_t sco_slot_position(const SLOT_COMBINATION_NODE* c, uint16_t slot_id);
int32_t schema_slot_index(SCHEMA* s, kel_object slot_name);
SLOT_REF* create_slot_ref_list(const SLOT_COMBINATION_NODE* c);
SLOT_COMBINATION_NODE* find_extended_sco(SLOT_COMBINATION_NODE* start, const SLOT_REF* slots);
SLOT_COMBINATION_NODE* find_slot_combination(const SLOT_REF* slots);
void mark_noninheriting_combinations(SLOT_COMBINATION_NODE* chain, SLOT_COMBINATION_NODE* parent);
// The first user slot schema's root combination (the head of the roots'
// sibling chain), or null.
SLOT_COMBINATION_NODE* first_root_combination();

// ---------------------------------------------------------------- slot schemata

SLOT_SCHEMATA* slot_schema_by_id(uint16_t id);
// The slot schema of a name, or null.
SLOT_SCHEMATA* find_slot_schema(kel_object name);
void declare_slot_schema(kel_object name, kel_object instance_of, kel_object inherits, kel_object cardinality);
void define_slot_schema(kel_object name, kel_object documentation, SLOT_SCHEMATA* existing, kel_object instance_of,
                        kel_object inherits, kel_object cardinality, int32_t reset, int32_t keep_reset_only);
SLOT_SCHEMATA* create_slot_schema(kel_object name, kel_object instance_of, kel_object inherits,
                                  kel_object cardinality, uint16_t slot_id, SLOT_COMBINATION_NODE* combination,
                                  int32_t by_reference, int32_t reset);
void retract_slot_schema_values(SLOT_SCHEMATA* record, kel_object instance_of, kel_object inherits,
                                kel_object cardinality, int32_t current_only, int32_t keep_reset_only);
void remove_slot_schema(SLOT_SCHEMATA* record, int32_t current_only);
// Combinations no longer in use after a slot schema goes: 1 when one that
// holds the id is still in use (it holds patterns or extensions).
int32_t prune_slot_combinations(SLOT_COMBINATION_NODE* parent, int32_t inside, uint16_t slot_id);
int32_t prune_combinations_of_slot(uint16_t slot_id, SLOT_COMBINATION_NODE* own_root);
void free_slot_combination(SLOT_COMBINATION_NODE* c);
void apply_slot_schema_change(kel_object name, SLOT_SCHEMATA* new_record, SLOT_SCHEMATA* old_record,
                              int32_t keep_reset_only, int32_t current_only);
inline bool slot_inherits(const SLOT_SCHEMATA* s) { return (s->flags & kSlotInheritsYes) != 0; }
inline bool slot_single(const SLOT_SCHEMATA* s) { return (s->flags & kSlotCardinalitySingle) != 0; }
inline bool slot_is_relation(const SLOT_SCHEMATA* s) { return (s->flags & kSlotRelation) != 0; }
// Single-value rules apply: CARDINALITY SINGLE while :CARDINALITY checking is on.
inline bool single_value_rules(const SLOT_SCHEMATA* s) { return slot_single(s) && cardinality_checking != 0; }

// ---------------------------------------------------------------- slot values

// The values of one slot passed between the operations.
struct SLOT_GROUP {
  SLOT_SCHEMATA* slot;
  LIST_CELL* values;  // value order, each once
  SLOT_GROUP* next;   // ascending slot id
};

// A holder of a SEQUENCE value (a slot, a walk's copy) takes one reference
// and gives it back.
void add_sequence_reference(kel_object v);
void drop_sequence_reference(kel_object v);
SLOT_VALUE* make_slot_value(kel_object value, int32_t inherited, int32_t reset);
SLOT_VALUE* get_slot_values(SCHEMA* s, int32_t index);
int32_t slot_value_present_p(SCHEMA* s, int32_t index, kel_object value);
int32_t slot_value_member_p(const SLOT_VALUE* list, kel_object value);
void collect_slot_values(const SLOT_VALUE* list, LIST_CELL** holder);
SLOT_VALUE* copy_slot_value_list(const SLOT_VALUE* list, int32_t with_support);
int32_t parent_value_conflict_p(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value);
int32_t value_inherited_from_parents_p(SCHEMA* s, SLOT_SCHEMATA* slot, kel_object value);
SLOT_GROUP* insert_slot_values_single(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* candidates,
                                      int32_t inherited, int32_t reset);
SLOT_GROUP* insert_slot_values_multiple(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry,
                                        const LIST_CELL* candidates, int32_t inherited, int32_t reset);
// Single or multiple rules by the slot schema.
SLOT_GROUP* insert_slot_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* candidates,
                               int32_t inherited, int32_t reset);
void insert_slot_value_groups(SCHEMA* s, const SLOT_COMBINATION_NODE* combination, const SLOT_GROUP* groups,
                              int32_t reset);
SLOT_GROUP* delete_slot_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry, const LIST_CELL* values,
                               int32_t inherited_only, int32_t all, int32_t propagate, int32_t current_only);
void delete_slot_value_groups(SCHEMA* s, SCHEMA* layout, const SLOT_GROUP* groups, int32_t current_only);
SLOT_GROUP* retract_inherited_values(SCHEMA* s, const SLOT_COMBINATION_NODE* combination);
SLOT_GROUP* delete_modified_slots(SCHEMA* s, const SLOT_COMBINATION_NODE* combination, const SLOT_REF* slots,
                                  int32_t slot_retract, int32_t current_only);
SLOT_GROUP* find_or_add_slot_group(SLOT_GROUP* list, SLOT_SCHEMATA* slot, SLOT_GROUP** group);
SLOT_GROUP* merge_slot_group_lists(const SLOT_GROUP* a, const SLOT_GROUP* b);
SLOT_GROUP* keep_inheriting_groups(SLOT_GROUP* list);
// Appends b to a in id order (the groups are taken over, not copied).
SLOT_GROUP* chain_slot_groups(SLOT_GROUP* a, SLOT_GROUP* b);
void free_slot_value_list(SLOT_VALUE* list);
void free_slot_group_list(SLOT_GROUP* list);
// Removes every value of the entry with its notifications (used by record
// removal and by slots that a record loses).
void free_entry_values(SCHEMA* s, SLOT_SCHEMATA* slot, SLOT_ENTRY* entry);

// ---------------------------------------------------------------- relation registrations

void insert_schema_relation_value(kel_object schema, kel_object slot, kel_object value);
void delete_schema_relation_value(kel_object schema, kel_object slot, kel_object value);

// ---------------------------------------------------------------- parents and the extended hierarchy

// The root list's entries (each name once) and its emptying at every
// re-initialisation.
void add_root(kel_object name);
void remove_root(kel_object name);
void forget_roots();

void insert_parent_references(SCHEMA* s);
void remove_parent_references(SCHEMA* s);
// Every ancestor, the farthest generation first; the list is the shared
// cache, valid until the next call (or, while an AncestorCacheHold lives,
// until the last hold goes).
SLOT_VALUE* build_extended_parents(SCHEMA* s);
// While one lives, lists handed out by build_extended_parents stay valid
// across further calls: a walk that runs code holds one.
struct AncestorCacheHold {
  AncestorCacheHold();
  ~AncestorCacheHold();
  AncestorCacheHold(const AncestorCacheHold&) = delete;
  AncestorCacheHold& operator=(const AncestorCacheHold&) = delete;
};
void free_extended_parents_cache();
LIST_CELL* build_extended_children(SCHEMA* s);
void replace_spc_in_subtree(SCHEMA* s, void* old_spc, void* new_spc, int32_t free_vectors);
void detach_children(NORMAL_SCHEMATA* s, void* spc);

// ---------------------------------------------------------------- inheritance vectors

struct INHERITANCE_VECTOR {
  INHERITANCE_VECTOR* next;
  uint16_t length;  // in nibbles; the nibbles follow, high nibble first
  uint16_t flags;   // on a chain's first vector: kInhOwnsTail when the rest are the schema's own copies
};
constexpr uint16_t kInhOwnsTail = 0x0001;
inline uint8_t* inh_nibbles(INHERITANCE_VECTOR* v) { return reinterpret_cast<uint8_t*>(v + 1); }
inline const uint8_t* inh_nibbles(const INHERITANCE_VECTOR* v) { return reinterpret_cast<const uint8_t*>(v + 1); }
uint8_t inh_nibble(const INHERITANCE_VECTOR* v, uint16_t i);

INHERITANCE_VECTOR* construct_inh_vec(NORMAL_SCHEMATA* s);
int32_t inherits_from_p(SCHEMA* s, kel_object ancestor);
void free_inh_vecs(NORMAL_SCHEMATA* s);
INHERITANCE_VECTOR* next_inh_code(const INHERITANCE_VECTOR* v);
INHERITANCE_VECTOR* first_child_inh_code(const INHERITANCE_VECTOR* v);
INHERITANCE_VECTOR* copy_inh_vec(const INHERITANCE_VECTOR* v);
INHERITANCE_VECTOR* alloc_inh_vec(uint16_t length);
void free_inh_vec(INHERITANCE_VECTOR* v);

// ---------------------------------------------------------------- propagation

SLOT_GROUP* inherit_class_values(SCHEMA* instance, NORMAL_SCHEMATA* class_record);
SLOT_GROUP* inherit_parent_values(SCHEMA* s, const LIST_CELL* parent_names);
// The schema is held by name (records below it are replaced on the way);
// the parent record is the one whose change is passed on.
void propagate_values(kel_object name, SCHEMA* parent, const SLOT_GROUP* removed, const SLOT_GROUP* added,
                      int32_t parents_changed);
void propagate_slot_changes(kel_object name, SCHEMA* parent, SLOT_COMBINATION_NODE* class_old_combination,
                            const SLOT_REF* lost, const SLOT_REF* gained, const SLOT_GROUP* removed,
                            const SLOT_GROUP* added, int32_t parents_changed);
// Passes a class's change to each of its children in turn (the children
// list is taken off and rebuilt while they are visited): slot changes when
// lost or gained is non-empty, else value changes when there are any or the
// parents changed. Only inheriting slots and groups travel.
void propagate_to_children(SCHEMA* parent, SLOT_COMBINATION_NODE* old_combination, const SLOT_REF* lost,
                           const SLOT_REF* gained, const SLOT_GROUP* removed, const SLOT_GROUP* added,
                           int32_t parents_changed);

// ---------------------------------------------------------------- assertion and removal

kel_object assert_schema_data(const kel_object* values, int32_t count, int32_t defschema, int32_t reset,
                              int32_t may_create, int32_t may_add_slots);
kel_object modify_schema_data(const kel_object* values, int32_t count, int32_t reset, int32_t current_only,
                              int32_t may_add_slots);
void retract_schema_data(const kel_object* values, int32_t count, int32_t current_only);
void remove_schema(kel_object name, int32_t current_only);
void scan_schema_data_marks(SCHEMA* s, int32_t* has_reset, int32_t* has_current);
// PUT-SCHEMA-VALUE's run time: 1 when the value was put.
int32_t put_schema_value(kel_object schema, kel_object slot, kel_object value, int32_t reset);

// ---------------------------------------------------------------- syntax

EXPR_NODE* parse_schema_form(STREAM* reader, FCALL* form, kel_object context);
void parse_slot_options(STREAM* reader, kel_object slot);
// The holders of a rule's (SCHEMA ...) pattern (the stream after SCHEMA),
// or null with parse_error_flag set; the rule parser's schema-pattern
// parser (installed by install_schema_pattern_services).
struct LHS_NODE;
LHS_NODE* parse_schema_pattern(STREAM* reader);

// ---------------------------------------------------------------- registration

// Every schema built-in and iterator, in registration order (schreg.cpp).
void register_schema_builtins();

// The schemata that DUMP-SCHEMATA and the state saver write, each with
// whether it is a slot schema (the system slot schemata are left out):
// every schema, or with reset_only each schema with reset data and then
// each removed schema whose reset data is kept. A name may come twice.
void walk_dumped_schemata(bool reset_only, void (*visit)(kel_object name, int32_t slot_schema, void* context),
                          void* context);
// The collector's marking of every value the store holds.
void mark_schema_store();
