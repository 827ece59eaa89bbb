// Value cells and interning.
//
// Every KEL value is a pointer to a cell. Integers, floats, symbols,
// strings, external pointers and sequences are hash-consed: each distinct
// value is one cell, kept in the intern table of its kind, so equality of
// these values is identity of pointers throughout the engine.
#pragma once
#include <cstddef>
#include <cstdint>

// Type codes of a cell header (bits 0-4).
enum KelType : uint16_t {
  KT_INTEGER = 1,
  KT_FLOAT = 2,
  KT_SYMBOL = 3,
  KT_STRING = 4,
  KT_STREAM = 5,
  KT_EXTERNAL_POINTER = 6,
  KT_SEQUENCE = 7,
  KT_FACT = 8,
  KT_FCALL = 10,
  KT_BVAR = 11,
  KT_BVARS = 12,
  KT_NOTBVAR = 13,
  KT_NOTBVARS = 14,
  KT_TEMPLATE = 15,
  KT_BVAR_DEF_INST = 16,
  KT_BVARS_DEF_INST = 17,
  KT_NOTBVAR_DEF_INST = 18,
  KT_NOTBVARS_DEF_INST = 19,
  KT_GLOBAL_VAR = 20,
  KT_VARIABLE = 21,
  KT_IO_BUFFER = 22,
  KT_INTERNAL = 23,
  KT_KEL_CODE = 24,
};

constexpr uint16_t kTypeMask = 0x1F;
constexpr uint16_t kPermanentBit = 0x20;
constexpr uint16_t kMarkBit = 0x40;
constexpr uint16_t kOwnerBit = 0x80;  // left to the owning record kind

// The cell. Records of other kinds that stand where values stand (facts,
// function records, global variables, streams) begin with the same four
// fields; for a FACT the payload holds the fact number, for a GLOBAL-VAR
// its serial number.
struct KelObject {
  uint16_t header;
  uint16_t hash;     // bucket index in the intern table, 0 when not interned
  uint32_t aux;      // SEQUENCE: reference count; otherwise free for the owner
  KelObject* next;   // next cell of the same bucket
  union {
    int32_t i;
    double* f;
    char* s;
    const char* text;
    void* p;
    uint32_t count;  // SEQUENCE: element count
  } u;
};
using kel_object = KelObject*;

constexpr size_t kAtomUnits = 3;  // one cell
constexpr size_t kFloatUnits = 1; // the double a FLOAT points to

inline uint16_t kel_type(const KelObject* v) { return v->header & kTypeMask; }
inline bool kel_permanent(const KelObject* v) { return (v->header & kPermanentBit) != 0; }

// SEQUENCE: the elements follow the cell.
inline kel_object* seq_elements(kel_object s) { return reinterpret_cast<kel_object*>(s + 1); }
inline uint32_t seq_count(const KelObject* s) { return s->u.count; }
inline size_t seq_units(uint32_t count) { return kAtomUnits + count; }

constexpr int kInternBuckets = 401;
constexpr int kInternalBuckets = 19;

extern kel_object* INT_HASH_TABLE;
extern kel_object* FLOAT_HASH_TABLE;
extern kel_object* SYMBOL_HASH_TABLE;
extern kel_object* STRING_HASH_TABLE;
extern kel_object* EXTERNAL_POINTER_HASH_TABLE;
extern kel_object* SEQ_HASH_TABLE;
extern kel_object* INTERNAL_HASH_TABLE;

extern int32_t temporary_objects;
extern int32_t new_temporary_atoms;
extern int32_t surviving_temporary_atoms;
// What the last collection found alive: the atoms it kept, the elements of
// the interned sequences and the facts in the base. The collector's trigger
// scales with it (gc_wanted).
extern int64_t gc_live_cells;

// Registered values: host code keeps values alive through this table.
extern kel_object* registered_values;
extern uint32_t registered_capacity;
extern uint32_t registered_high_water;
extern uint32_t registered_next_free;

// The reader's case map: lower-case letters to upper case, every other
// code to itself.
extern unsigned char reader_case_map[256];

// Makes every intern table empty (start-up and CLEAR).
void init_intern_tables();

// Hash functions (bit-exact: listing orders depend on them).
uint32_t hash_string(const char* text, uint32_t table_size);
uint32_t hash_integer_key(int32_t v);
uint32_t hash_float_key(double x);
uint32_t hash_pointer_key(const void* p);
uint32_t hash_sequence_key(const kel_object* elements, uint32_t count);

kel_object make_cell(int32_t payload, uint16_t type);
kel_object make_pointer_cell(void* payload, uint16_t type);
kel_object intern_integer(int32_t v);
kel_object intern_float(double x);
kel_object a_kel_symbol(const char* text);
kel_object a_string_to_symbol(const char* text);
kel_object find_symbol(const char* text);
kel_object a_kel_string(const char* text);
kel_object a_symbol_to_string(kel_object v);
kel_object intern_external_pointer(void* p);
void remove_external_pointer(kel_object cell);
kel_object intern_system_data(const char* text, int32_t symbol_flag);
kel_object intern_sequence(const kel_object* elements, uint32_t count);
struct LIST_CELL;
kel_object intern_sequence_from_list(LIST_CELL* list);
// A chain of records each holding a value and a next link (the schema
// system's slot values, which also carry their marks and their logical
// support).
struct LOG_SUPPORT;
struct SLOT_VALUE {
  kel_object value;
  SLOT_VALUE* next;
  uint16_t flags;
  LOG_SUPPORT* log_support;
};
kel_object intern_sequence_from_nodes(SLOT_VALUE* chain);
void update_component_sequences(kel_object seq);
// Takes a sequence cell out of the table's lookup index; whoever unlinks a
// cell from SEQ_HASH_TABLE calls it before the cell is freed.
void forget_interned_sequence(kel_object seq);
// Takes an interned sequence off its bucket chain and out of the index (no
// walk along the chain); false when the cell is not on its chain.
bool unlink_interned_sequence(kel_object seq);
// Takes an atom cell (SYMBOL, STRING, INTEGER, FLOAT, EXTERNAL-POINTER) out
// of its table's lookup index; whoever unlinks such a cell from its chain
// calls it before the cell is freed.
void forget_interned_atom(kel_object cell);
// Frees a text buffer the interning code made for a name.
void free_text_buffer(char* text);
size_t text_units(size_t length);

// Exact lookups that create nothing and change no flag (the collector).
kel_object lookup_integer(int32_t v);
kel_object lookup_float(double x);
kel_object lookup_string(const char* text);
kel_object lookup_external_pointer(const void* p);

// The text of a SYMBOL, or "" for null or any other value (for messages).
inline const char* name_text(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL ? v->u.text : ""; }

// Accessors: a null pointer or another kind raises VALUE-ERROR.
const char* a_symbol_value(kel_object v);
const char* a_string_value(kel_object v);
int32_t a_integer_value(kel_object v);
double a_float_value(kel_object v);
void* a_external_pointer_value(kel_object v);

// Registered values
kel_object register_value(kel_object v);
int32_t unregister_value(kel_object v);
using RegisteredValueFn = int32_t (*)(kel_object value, int32_t arg);
int32_t map_registered_values(RegisteredValueFn fn, int32_t arg);
kel_object make_unique_external_pointer();
kel_object next_registered_value(kel_object state);
void free_iteration_state(kel_object state);
// A two-unit iteration state wrapped in an EXTERNAL-POINTER.
struct ITERATION_STATE {
  uint16_t index;
  uint16_t w1;
  uint16_t w2;
  uint16_t w3;
  void* data;
};

char* huge_strcpy(char* dest, const char* src);
int huge_strcmp(const char* a, const char* b);
