// MAP-SCHEMA, MAP-FACT, MAP-SEQUENCE, MAP-FACT-FROM-FIELD,
// MAP-FACTS-FROM-FIELDS and their UNMAP counterparts.
#include "foreign/maps.h"

#include <string>
#include <vector>

#include "core/ex.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "foreign/extdata.h"
#include "foreign/iobuffer.h"
#include "schema/schapi.h"
#include "schema/schservices.h"

namespace {

// Carries records of bytes in an IO-BUFFER over to schemas, facts and sequences, and back again.
// The host functions look up the external data specification by name and use its field list to
// pair bytes with slots or elements. On the way in, a_peek reads the fields, and facts and
// sequences are first gathered in a template. On the way out, the elements or slot values go
// through a_poke. Bounds and conversions are left to those two calls, so nothing here touches the
// bytes directly.
bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }
bool is_fact_value(kel_object v) { return v != nullptr && kel_type(v) == KT_FACT; }
kel_object arg(const HostCell* args, int32_t count, int32_t i) { return host_detail::value_arg(args, count, i); }

// Raises an error when nothing is found, so callers can follow the pointer untested; some call it
// for that check alone.
EXTERNAL_DATA_SPEC* spec_of(kel_object name) {
  EXTERNAL_DATA_SPEC* spec = find_external_data(name);
  if (spec == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "No external data specification found with name %a.", {name});
  return spec;
}

// Must count the same list that peek_fields walks, since the result sizes the template that
// peek_fields fills.
int32_t count_external_fields(const EXTERNAL_DATA_SPEC* spec) {
  int32_t n = 0;
  for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) ++n;
  return n;
}

// A template freed however the scope ends.
struct Template {
  kel_object t;
  explicit Template(int32_t size) : t(make_template(size)) {}
  // template_to_fact and template_to_sequence leave the template to its owner, so it is freed here
  // after them.
  ~Template() { free_template(t); }
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;
};

// Fills the template from slot `first` on with the fields' PEEK values.
void peek_fields(kel_object tmpl, int32_t first, kel_object buffer, const EXTERNAL_DATA_SPEC* spec) {
  // Slots count from 1. A fact keeps slot 1 for its relation and starts at 2; a sequence starts at
  // 1.
  int32_t i = first;
  for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next)
    template_set(tmpl, i++, a_peek(buffer, spec->name, f->name));
}

kel_object relation_or(kel_object relation, kel_object ext_name) { return is_nil(relation) ? ext_name : relation; }

// Builds (relation field value), the three-element form that host_a_unmap_fact_to_field takes
// back.
kel_object map_field_to_fact(kel_object buffer, kel_object spec_name, const EXTERNAL_FIELD* f, kel_object relation) {
  Template t(3);
  template_set(t.t, 1, relation);
  template_set(t.t, 2, f->name);
  template_set(t.t, 3, a_peek(buffer, spec_name, f->name));
  return template_to_fact(t.t);
}

// Pokes elements first, first+1, ... of a fact or sequence into the fields
// in offset order, as far as both go.
void poke_elements(kel_object buffer, const EXTERNAL_DATA_SPEC* spec, kel_object source, int32_t first) {
  int32_t n = a_length(source);
  int32_t i = first;
  // The shorter side ends the loop. A fact of length 3 read from element 2 fills the first two
  // fields of a four-field layout and leaves the bytes of the others alone; surplus elements are
  // ignored.
  for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr && i <= n; f = f->next)
    a_poke(buffer, spec->name, f->name, a_nth(source, i++));
}

// The prefix of the names GENTEMP makes for MAP-SCHEMA: PARENT's name, or
// "S-" without one.
std::string new_schema_prefix(kel_object parent) {
  if (!is_nil(parent) && kel_type(parent) == KT_SYMBOL) return parent->u.text;
  if (!is_nil(parent) && kel_type(parent) == KT_STRING) return parent->u.text;
  return "S-";
}

// SCHEMA picks one of three ways: an existing schema is updated, a name without a schema gets a
// new one, and NIL, IS-A or INSTANCE-OF makes a schema under a generated name. The name of the
// schema is the result.
HostCell host_a_map_schema(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  kel_object schema = arg(args, count, 2);
  kel_object parent = arg(args, count, 3);
  EXTERNAL_DATA_SPEC* spec = spec_of(ext);
  bool relation = schema == IS_A_SYMBOL || schema == INSTANCE_OF_SYMBOL;
  if (!is_nil(schema) && !relation) {
    if (kel_type(schema) == KT_SYMBOL && get_symbol_schema(schema) != nullptr) {
      // The field slots' values are replaced; other slots stay.
      for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next)
        a_modify_schema_value(schema, f->name, a_peek(buffer, ext, f->name), false);
      return cell_of_value(schema);
    }
    // A schema that cannot be made would refuse every slot as well: the
    // refusal is said once and the map answers NIL.
    if (!a_schemac(schema, false)) return cell_of_value(NIL_SYMBOL);
    // These slots are new, so each is created before its value is stored; the branch above only
    // modifies.
    for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) {
      a_slotc(schema, f->name, false);
      a_put_schema_value(schema, f->name, a_peek(buffer, ext, f->name), false);
    }
    return cell_of_value(schema);
  }
  // With SCHEMA as NIL, PARENT supplies only this prefix; no link to it is stored, as that needs
  // `relation`.
  kel_object name = a_gentemp(new_schema_prefix(parent).c_str());
  a_schemac(name, false);
  if (relation) {
    if (is_nil(parent)) a_error(DEFAULT_ERROR_SYMBOL, "Invalid argument in MAP-SCHEMA, parent cannot be NIL.");
    // SCHEMA is here the name of the relation slot, whose value is PARENT. With IS-A and PARENT
    // ANIMAL, the new schema gets an IS-A slot holding ANIMAL before its field slots.
    a_slotc(name, schema, false);
    a_put_schema_value(name, schema, parent, false);
  }
  for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) {
    a_slotc(name, f->name, false);
    a_put_schema_value(name, f->name, a_peek(buffer, ext, f->name), false);
  }
  return cell_of_value(name);
}

HostCell host_a_map_fact(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  EXTERNAL_DATA_SPEC* spec = spec_of(ext);
  // One slot more than the fields, for the relation in slot 1. A three-field layout gives a
  // template and fact of 4 elements.
  Template t(count_external_fields(spec) + 1);
  template_set(t.t, 1, relation_or(arg(args, count, 2), ext));
  peek_fields(t.t, 2, buffer, spec);
  return cell_of_value(template_to_fact(t.t));
}

HostCell host_a_map_fact_from_field(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  kel_object field = arg(args, count, 2);
  // Called only for its error, so that a missing specification is named before the field is looked
  // up.
  spec_of(ext);
  EXTERNAL_FIELD* f = find_external_field(ext, field);
  if (f == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "No field %a defined for external data specification %a.", {field, ext});
  return cell_of_value(map_field_to_fact(buffer, ext, f, relation_or(arg(args, count, 3), ext)));
}

HostCell host_a_map_facts_from_fields(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  EXTERNAL_DATA_SPEC* spec = spec_of(ext);
  kel_object relation = relation_or(arg(args, count, 2), ext);
  // Makes one fact per field and drops the returned values; the caller gets only T. A layout
  // without fields makes none.
  for (const EXTERNAL_FIELD* f = spec->fields; f != nullptr; f = f->next) map_field_to_fact(buffer, ext, f, relation);
  return cell_of_value(T_SYMBOL);
}

HostCell host_a_map_sequence(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  EXTERNAL_DATA_SPEC* spec = spec_of(arg(args, count, 1));
  Template t(count_external_fields(spec));
  peek_fields(t.t, 1, buffer, spec);
  return cell_of_value(template_to_sequence(t.t));
}

// Every slot of the schema, in the order of its slot walk, that is a field
// of the external data layout gets the slot's value; of several values the
// first.
HostCell host_a_unmap_schema(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  kel_object schema = arg(args, count, 2);
  // Tested here because a_poke runs only for matching slots; a bad buffer would otherwise pass
  // unnoticed when there are none.
  if (io_buffer_data(buffer) == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Invalid buffer passed to a_unmap_schema.");
  spec_of(ext);
  if (schema == nullptr || kel_type(schema) != KT_SYMBOL) {
    a_warning("SLOTS expects a symbol as a schema name.");
    return cell_of_value(schema);
  }
  std::vector<kel_object> slots;
  if (!schema_slot_name_vector(schema, &slots)) {
    a_warning("The schema %s is not defined.", {schema->u.text});
    return cell_of_value(schema);
  }
  for (kel_object slot : slots) {
    // Slots that are no field are passed over, and fields without a slot keep the bytes they have.
    if (find_external_field(ext, slot) == nullptr) continue;
    kel_object value = a_get_schema_value(schema, slot);
    // A sequence is taken as several values of the slot. An empty one pokes NIL; from (5 6) only 5
    // is poked, after two warnings.
    if (value != nullptr && kel_type(value) == KT_SEQUENCE) {
      if (a_length(value) == 0) {
        value = NIL_SYMBOL;
      } else {
        a_warning("UNMAP-SCHEMA found multiple valued slot %S in schema %S.", {slot, schema});
        a_warning("UNMAP-SCHEMA will unmap the first value in the slot.");
        value = a_nth(value, 1);
      }
    }
    a_poke(buffer, ext, slot, value);
  }
  return cell_of_value(schema);
}

HostCell host_a_unmap_fact(const HostCell* args, int32_t count) {
  kel_object fact = arg(args, count, 2);
  if (!is_fact_value(fact)) a_error(DEFAULT_ERROR_SYMBOL, "Value passed to a_unmap_fact is not a fact.");
  EXTERNAL_DATA_SPEC* spec = spec_of(arg(args, count, 1));
  // Element 1 is the relation, so the fields start from element 2.
  poke_elements(arg(args, count, 0), spec, fact, 2);
  return cell_of_value(T_SYMBOL);
}

HostCell host_a_unmap_fact_to_field(const HostCell* args, int32_t count) {
  kel_object buffer = arg(args, count, 0);
  kel_object ext = arg(args, count, 1);
  kel_object fact = arg(args, count, 2);
  kel_object relation = arg(args, count, 3);
  if (!is_fact_value(fact)) a_error(DEFAULT_ERROR_SYMBOL, "Value passed to a_unmap_fact_field is not a fact.");
  if (a_length(fact) != 3)
    a_error(DEFAULT_ERROR_SYMBOL,
            "Facts passed to a_unmap_fact_to_field must be of the form (relation/defext field value).");
  kel_object first = a_nth(fact, 1);
  // A wrong first element only warns, and the poke still follows. Either RELATION or the
  // specification's name is accepted, the latter being what MAP-FACT-FROM-FIELD uses by default.
  if (first != relation && first != ext)
    a_warning("First element of fact not a proper relation name for a_unmap_fact_to_field.");
  spec_of(ext);
  // The field comes from the fact itself, element 2, and a_poke raises the error if the layout
  // lacks it.
  a_poke(buffer, ext, a_nth(fact, 2), a_nth(fact, 3));
  return cell_of_value(T_SYMBOL);
}

HostCell host_a_unmap_sequence(const HostCell* args, int32_t count) {
  kel_object sequence = arg(args, count, 2);
  if (sequence == nullptr || kel_type(sequence) != KT_SEQUENCE)
    a_error(DEFAULT_ERROR_SYMBOL, "Value passed to a_unmap_sequence is not a sequence.");
  EXTERNAL_DATA_SPEC* spec = spec_of(arg(args, count, 1));
  poke_elements(arg(args, count, 0), spec, sequence, 1);
  return cell_of_value(T_SYMBOL);
}

#define MAP(name, entry, fn, spec, flags) {name, entry, ":KEL-OBJECT", ":MSC", "", "", fn, spec, kFnNonAdaDeployable | flags}

const BUILTIN_DEF map_rows[] = {
    MAP("MAP-SCHEMA", "a_map_schema", host_a_map_schema,
        "BUFFER 101100a EXT-NAME 101100a SCHEMA 001100a NIL PARENT 001100a NIL ", kFnSchemaSystem),
    MAP("MAP-FACT", "a_map_fact", host_a_map_fact, "BUFFER 101100a EXT-NAME 101100a RELATION 001100a NIL ", 0),
    MAP("MAP-FACT-FROM-FIELD", "a_map_fact_from_field", host_a_map_fact_from_field,
        "BUFFER 101100a EXT-NAME 101100a FIELD 101100a RELATION 001100a NIL ", 0),
    MAP("MAP-FACTS-FROM-FIELDS", "a_map_facts_from_fields", host_a_map_facts_from_fields,
        "BUFFER 101100a EXT-NAME 101100a RELATION 001100a NIL ", 0),
    MAP("MAP-SEQUENCE", "a_map_sequence", host_a_map_sequence, "BUFFER 101100a EXT-NAME 101100a ", 0),
    MAP("UNMAP-SCHEMA", "a_unmap_schema", host_a_unmap_schema, "BUFFER 101100a EXT-NAME 101100a SCHEMA 101100a ",
        kFnSchemaSystem),
    MAP("UNMAP-FACT", "a_unmap_fact", host_a_unmap_fact,
        "BUFFER 101100a EXT-NAME 101100a FACT 101100a RELATION 001100a NIL ", 0),
    MAP("UNMAP-FACT-TO-FIELD", "a_unmap_fact_to_field", host_a_unmap_fact_to_field,
        "BUFFER 101100a EXT-NAME 101100a FACT 101100a RELATION 001100a NIL ", 0),
    MAP("UNMAP-SEQUENCE", "a_unmap_sequence", host_a_unmap_sequence,
        "BUFFER 101100a EXT-NAME 101100a SEQUENCE 101100a ", 0),
};

}  // namespace

const BUILTIN_DEF* map_builtins(size_t* count) {
  *count = std::size(map_rows);
  return map_rows;
}
