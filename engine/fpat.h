// The pattern network: tests facts against the patterns of all rules at
// once.
//
// Each pattern becomes a path of PATTERN_NODEs, one per element, ending in
// an end-of-pattern node; paths are shared as far as their leading elements
// test the same thing. Fact patterns hang under a RELATION entry keyed by
// their constant first element (a SYMBOL or a SEQUENCE; for a wholly
// constant pattern the whole proposition), or on variable_relation_nodes.
// Schema patterns hang under the schema system's strands. drive_fact walks
// the network over a fact's proposition; every end node reached makes one
// RHS_BIND (an instantiation) and queues one change per join it feeds.
#pragma once
#include <cstdint>

#include "core/exprnode.h"
#include "core/kelobj.h"
#include "core/kelobjut.h"

struct FACT;
struct JOIN_NODE;
struct KEL_CODE;
struct VARIABLE_ENTRY;

// Flag bits of a PATTERN_NODE (the error printer and the inspection
// interface read them).
constexpr uint16_t PN_FACT = 0x0001;          // node of a fact pattern
constexpr uint16_t PN_TOP = 0x0002;           // top node of a pattern
constexpr uint16_t PN_SINGLE = 0x0004;        // tests one element
constexpr uint16_t PN_SEGMENT = 0x0008;       // matches a run of zero or more elements
constexpr uint16_t PN_END = 0x0010;           // end of pattern: instantiation, feeds joins
constexpr uint16_t PN_STRUCTURAL = 0x0020;    // consumes and tests nothing, drives all children
constexpr uint16_t PN_OPEN = 0x0040;          // opens a nested sequence
constexpr uint16_t PN_CLOSE = 0x0080;         // the current sequence must be exhausted here
constexpr uint16_t PN_TAKES_ELEMENT = 0x0100; // takes the element at the position and advances
constexpr uint16_t PN_SCHEMA_CONSTANT = 0x0200;  // schema element given by a constant
constexpr uint16_t PN_SCHEMA_VALUE = 0x0400;  // schema value element
constexpr uint16_t PN_BINDS = 0x0800;         // the element (or segment) is appended to the bound values
constexpr uint16_t PN_CONSTANT_TEST = 0x1000; // the element must be the node's constant
constexpr uint16_t PN_PREDICATE_TEST = 0x2000;  // the node's code must return true
constexpr uint16_t PN_NO_TEST = 0x4000;       // any element matches
constexpr uint16_t PN_PLAIN_TEST = 0x8000;    // with PN_PREDICATE_TEST: the code is a plain test (plain_test_code)

struct PATTERN_NODE {
  uint16_t flags;
  // The constant (PN_CONSTANT_TEST), the KEL_CODE (PN_PREDICATE_TEST), for a
  // schema end node the schema system's value; otherwise null.
  void* test;
  // The parent node; for a top node its RELATION (null on the
  // variable-relation list) or, for a schema pattern, its SCHEMA_STRAND.
  void* parent;
  PATTERN_NODE* previous;
  PATTERN_NODE* next;
  union {
    PATTERN_NODE* first_child;  // inner nodes
    JOIN_NODE* first_join;      // end nodes: the joins fed, through next_join_of_node
  };
};

inline KEL_CODE* node_code(const PATTERN_NODE* n) { return static_cast<KEL_CODE*>(n->test); }
inline kel_object node_constant(const PATTERN_NODE* n) { return static_cast<kel_object>(n->test); }
inline PATTERN_NODE* node_parent(const PATTERN_NODE* n) { return static_cast<PATTERN_NODE*>(n->parent); }

struct RELATION {
  kel_object key;  // SYMBOL or SEQUENCE
  PATTERN_NODE* first_node;
  RELATION* next;
};
constexpr int kRelationBuckets = 401;
extern RELATION** RELATION_HASH_TABLE;

// An instantiation: value 0 is the fact (or, for a schema pattern, what the
// schema system puts there), values 1.. the bound elements and segments in
// pattern order. Each SEQUENCE value holds one reference. The values follow
// the record.
struct RIGHT_PART_MATCH;
struct RHS_BIND {
  PATTERN_NODE* node;  // the end node that made it
  RHS_BIND* next;      // the next instantiation of the same fact
  RIGHT_PART_MATCH* newest_right;  // its newest right match (older ones follow through bind_next), or null
  uint16_t count;
};
inline kel_object* rhs_values(RHS_BIND* b) { return reinterpret_cast<kel_object*>(b + 1); }
inline const kel_object* rhs_values(const RHS_BIND* b) { return reinterpret_cast<const kel_object*>(b + 1); }
inline size_t rhs_bind_units(uint32_t count) { return sizeof(RHS_BIND) / sizeof(void*) + count; }
// A new instantiation of count values (values uninitialised, next and
// newest_right null).
RHS_BIND* make_rhs_bind(PATTERN_NODE* node, uint16_t count);
void free_rhs_bind(RHS_BIND* bind);
// Value i (the interpreter's service).
kel_object rhs_bind_value(const RHS_BIND* bind, int32_t index);

// The state of one drive. Fact drives leave the schema fields null/0; the
// schema system's drive continues a drive with every field (schema_pat_drive).
struct DRIVE_STATE {
  PATTERN_NODE* node;
  void* schema;             // schema drives: the schema being matched
  void* remaining_values;   // schema drives: the slot values still to match
  int16_t level;            // nesting level (0 the proposition; schema drives start at -1)
  uint16_t value_count;     // entries of bound_values in use
  int32_t priming;          // 1 while a new rule is primed
  intptr_t segment_flag;    // schema drives only
  intptr_t slot_variable_flag;  // schema drives only
};

// Continues a schema drive at a node (set by the schema system): every
// DRIVE_STATE field in order.
using SchemaPatDrive = void (*)(int16_t level, PATTERN_NODE* node, uint16_t value_count, void* schema,
                                void* remaining_values, int32_t priming, intptr_t segment_flag,
                                intptr_t slot_variable_flag);
extern SchemaPatDrive schema_pat_drive_hook;

// Global state of a drive: reused across drives, grown as needed.
extern GROWABLE_VECTOR* bound_values;    // kel_object entries, entry 0 the fact
extern GROWABLE_VECTOR* sequence_stack;  // kel_object entries per nesting level
extern GROWABLE_VECTOR* position_stack;  // positions (pointer-sized entries) per nesting level
extern PATTERN_NODE* variable_relation_nodes;
// Nodes and joins made or shared by the rule being compiled (values are
// the records' addresses).
extern LIST_CELL* new_pattern_nodes;
extern LIST_CELL* new_joins;

// Made by make_tables: the relation table, the drive vectors, the lists.
void init_pattern_network(int32_t first_start);

// The constructions.
PATTERN_NODE* make_pattern_node();
// Adds (or shares) the path of one fact pattern; consumes the element
// expressions (a sibling-linked list, one per element). pattern_number
// selects the element descriptors of the variable table. Returns the end node.
PATTERN_NODE* add_fact_pattern(EXPR_NODE* elements, int16_t pattern_number, int32_t priming);
// Sets the node's kind and test from the element's descriptor and test
// expression (does not free the expression).
void set_pattern_node_test(PATTERN_NODE* node, const VARIABLE_ENTRY* descriptor, EXPR_NODE* expression);
// The schema system's part of add_schema_pattern_nodes, which the schema
// system installs; while an entry is null, a schema pattern is an internal
// error. The strands are the schema system's own list: each holds the top
// node of a schema pattern path.
struct SchemaPatternServices {
  // A strand for a new top node; the end node's test value; handing over
  // the prepared description (the pattern number identifies it).
  void* (*create_schema_strand)(PATTERN_NODE* top) = nullptr;
  void* (*schema_end_value)(int16_t pattern_number) = nullptr;
  void (*add_schema_pattern)(void* strand, int16_t pattern_number, PATTERN_NODE* end) = nullptr;
  // The first strand, the top node of a strand and the strand after it.
  void* (*first_strand)() = nullptr;
  PATTERN_NODE* (*strand_top)(void* strand) = nullptr;
  void* (*strand_next)(void* strand) = nullptr;
  // Rule removal: the end node is about to be freed (the schemata give up
  // their instantiations of it and the patterns ending there go), and a
  // strand's top node was freed (the strand goes).
  void (*end_node_removed)(PATTERN_NODE* end) = nullptr;
  void (*strand_removed)(void* strand) = nullptr;
  // After a rule was added: every schema is matched against the new
  // patterns, and each join the rule made receives the instantiations it
  // lacks.
  void (*prime_new_patterns)() = nullptr;
  // The network walker: whether the schema that an instantiation names
  // still holds it, and every instantiation every schema holds.
  int32_t (*instantiation_held)(const RHS_BIND* bind) = nullptr;
  void (*walk_instantiations)(void (*visit)(RHS_BIND* bind, void* context), void* context) = nullptr;
};
extern SchemaPatternServices schema_pattern_services;
PATTERN_NODE* add_schema_pattern_nodes(EXPR_NODE* elements, int16_t pattern_number, int32_t priming);

// The drives.
void drive_fact(FACT* fact, int32_t priming);
void fact_pat_drive(DRIVE_STATE* state);

// The lists of the rule being compiled.
int new_pattern_node_p(const PATTERN_NODE* node);
int new_join_p(const JOIN_NODE* join);
void note_new_pattern_node(PATTERN_NODE* node);
void note_new_join(JOIN_NODE* join);
void free_new_node_list(LIST_CELL* list);

// Element expressions.
int constant_element_test_p(const EXPR_NODE* expression);
int variable_equality_test_p(const EXPR_NODE* expression);
kel_object element_test_constant(const EXPR_NODE* expression);
// Rewrites, in this one expression and recursively in its arguments, every
// reference to the element under test into a #CURRENT_ELEMENT# reference.
void mark_current_element_refs(EXPR_NODE* expression, int16_t pattern_number, int16_t value_index);

// The RELATION entry of a key, or null.
RELATION* find_relation(kel_object key);
// Takes the entry out of RELATION_HASH_TABLE (it is not freed); false
// when the table does not hold it.
bool unlink_relation(RELATION* relation);
