// The schema editing built-ins as the language calls them (SCHEMAC,
// SCHEMAD, COPY-SCHEMA, SLOTC, SLOTD, PUT-SCHEMA-VALUE,
// RETRACT-SCHEMA-VALUE, RETRACT-ALL-SCHEMA-VALUES, MODIFY-SCHEMA-VALUE),
// COPY-SCHEMA itself, and SEND, the message call through a slot's values.
//
// The editing functions proper live in schapi.cpp, where the subsystems
// above call them too; every change goes through the assertion and
// retraction run times, so whatever those tell the rest of the system (the
// rule network included) an edit tells it as well.
#include <vector>

#include "core/ex.h"
#include "core/funcall.h"
#include "core/funs.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "schema/schapi.h"
#include "schema/schcollect.h"
#include "schema/schema.h"
#include "schema/schhost.h"

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// ---------------------------------------------------------------- COPY-SCHEMA

// The assertion form of one state of a schema's own data: reset_state
// picks the data marked as reset data, else the rest of its own data. For a
// slot schema its three properties are read directly (a slot schema made at
// run time has no reset data, and its properties are its current data).
std::vector<kel_object> own_data_form(kel_object target, SCHEMA* s, bool reset_state) {
  std::vector<kel_object> form = {target};
  if (is_slot_schema(s)) {
    const kel_object names[3] = {INSTANCE_OF_SYMBOL, INHERITS_SYMBOL, CARDINALITY_SYMBOL};
    SLOT_ENTRY* entries = schema_entries(s);
    for (int i = 0; i < 3; ++i) {
      SLOT_VALUE* v = entries[i].values;
      if (v == nullptr || (reset_state && (v->flags & kEntryReset) == 0)) continue;
      form.insert(form.end(), {SLOT_NAME, names[i], v->value});
    }
    return form;
  }
  int32_t has_reset = 0;
  SLOT_GROUP* relation = nullptr;
  SLOT_REF* slots = nullptr;
  SLOT_GROUP* groups = reset_state ? collect_reset_schema_data(s, &has_reset, &relation, &slots)
                                   : collect_current_schema_data(s, &has_reset, &relation, &slots);
  auto add_group = [&form](const SLOT_GROUP* g) {
    form.insert(form.end(), {SLOT_NAME, g->slot->name});
    for (const LIST_CELL* c = g->values; c != nullptr; c = c->next) form.push_back(c->value);
  };
  if (relation != nullptr) add_group(relation);
  for (const SLOT_GROUP* g = groups; g != nullptr; g = g->next) add_group(g);
  // Own slots without values of this state.
  for (const SLOT_REF* r = slots; r != nullptr; r = r->next) {
    bool has_values = false;
    for (const SLOT_GROUP* g = groups; g != nullptr && !has_values; g = g->next) has_values = g->slot == r->slot;
    if (!has_values) form.insert(form.end(), {SLOT_NAME, r->slot->name});
  }
  free_slot_group_list(relation);
  free_slot_group_list(groups);
  free_slot_ref_list(slots);
  return form;
}

}  // namespace

// The copy is made by the assertion run time from the source's data, first
// its reset data (as reset data when RESET-FLAG is true), then its other
// own data as current data; with RESET-FLAG true the copy also takes what
// the reset table keeps of the source. A step that the run time refuses
// makes the answer NIL (the refusal has printed its warning), so a copy
// that did not come out whole is not reported as made.
bool a_copy_schema(kel_object source, kel_object target, bool reset) {
  if (!is_symbol(source) || !is_symbol(target)) {
    a_warning("COPY-SCHEMA expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* s = get_symbol_schema(source);
  if (s == nullptr) {
    a_warning("The schema %s is not defined in the schema system.", {schema_text(source)});
    return false;
  }
  if (get_symbol_schema(target) != nullptr) {
    a_warning("A schema %s already exists in the schema system.", {schema_text(target)});
    return false;
  }
  kel_object documentation = s->documentation;
  std::vector<kel_object> reset_form;
  if (s->flags & kSchemaHasResetData) reset_form = own_data_form(target, s, true);
  std::vector<kel_object> current_form = own_data_form(target, s, false);
  bool ok = true;
  if (reset_form.size() > 1 || (!reset_form.empty() && !is_slot_schema(s))) {
    ok = assert_schema_data(reset_form.data(), static_cast<int32_t>(reset_form.size()), 0, reset ? 1 : 0, 1, 1) !=
         NIL_SYMBOL;
  }
  bool exists = get_symbol_schema(target) != nullptr;
  if (ok && (!exists || current_form.size() > 1)) {
    ok = assert_schema_data(current_form.data(), static_cast<int32_t>(current_form.size()), 0, 0, 1, 1) !=
         NIL_SYMBOL;
  }
  schema_change_failed = 0;
  SCHEMA* copy = get_symbol_schema(target);
  if (copy != nullptr && copy->documentation == nullptr) copy->documentation = documentation;
  if (ok && copy != nullptr && reset) copy_reset_information(source, copy);
  return ok && copy != nullptr;
}

// ---------------------------------------------------------------- SEND

namespace {

constexpr int kMaxMessageArguments = 40;

kel_object send_symbol() { return a_string_to_symbol("SEND"); }

}  // namespace

kel_object a_send(kel_object message, kel_object receiver, const kel_object* arguments, int32_t count) {
  if (!is_symbol(message)) a_error(TYPE_ERROR_SYMBOL, "SEND received the invalid message %A.", {message});
  if (!is_symbol(receiver)) a_error(TYPE_ERROR_SYMBOL, "SEND received the improper schema name %A.", {receiver});
  SCHEMA* s = get_symbol_schema(receiver);
  if (s == nullptr) {
    a_warning("SEND received nonexistent schema %s as receiver.", {schema_text(receiver)});
    return NIL_SYMBOL;
  }
  int32_t index = schema_slot_index(s, message);
  if (index < 0) {
    a_warning("SEND found no message handler for %s on the schema %s.", {schema_text(message), schema_text(receiver)});
    return NIL_SYMBOL;
  }
  // The handlers are taken before any runs: a handler may change the slot,
  // and the values of a relation slot are the shared ancestor list that the
  // next query replaces.
  std::vector<kel_object> handlers;
  for (const SLOT_VALUE* v = get_slot_values(s, index); v != nullptr; v = v->next) handlers.push_back(v->value);
  if (handlers.empty()) return NIL_SYMBOL;

  if (count < 0) {
    count = 0;
    while (arguments != nullptr && arguments[count] != nullptr) ++count;
  }
  if (count > kMaxMessageArguments) count = kMaxMessageArguments;
  std::vector<kel_object> passed = {receiver};
  passed.insert(passed.end(), arguments, arguments + count);

  kel_object caller = send_symbol();
  kel_object result = NIL_SYMBOL;
  for (kel_object handler : handlers) {
    FCALL* f = nullptr;
    if (is_symbol(handler)) {
      f = find_function(handler);
      if (f == nullptr) {
        a_warning("SEND found no function matching the message handler value %s on the schema %s.",
                  {schema_text(handler), schema_text(receiver)});
        return NIL_SYMBOL;
      }
      if (f->flags & kFnInternal) {
        a_warning("The message handler value %s on the schema %s cannot be called directly by SEND.",
                  {schema_text(handler), schema_text(receiver)});
        return NIL_SYMBOL;
      }
    } else if (is_fcall(handler)) {
      f = as_fcall(handler);
    }
    if (f == nullptr) {
      a_warning("SEND found the incorrect message handler value %A.", {handler});
      return NIL_SYMBOL;
    }
    if (value_stack_top == nullptr) init_eval_stack();
    VALUE_CELL* first = value_stack_top + 1;
    VALUE_CELL* cell = first;
    int32_t bound = 0;
    size_t given = 0;
    for (const ARG_SPEC* p = f->parameters; p != nullptr; p = p->next) {
      if (p->flags & kArgRest) {
        while (given < passed.size()) bind_arguments(caller, f, passed[given++], p, &cell, &bound);
      } else {
        bind_arguments(caller, f, given < passed.size() ? passed[given++] : nullptr, p, &cell, &bound);
      }
    }
    if (given < passed.size())
      a_error(VALUE_ERROR_SYMBOL, "SEND with message %s with message handler value %s expected at most %d arguments.",
              {schema_text(message), fcall_name_text(f), static_cast<int>(f->declared_count)});
    result = call_function(caller, f, static_cast<int32_t>(cell - first), first);
  }
  return result;
}

// ---------------------------------------------------------------- host entries

namespace {

kel_object arg(const HostCell* args, int i) { return value_of_cell(args[i]); }

}  // namespace

HostCell host_schemac(const HostCell* a, int32_t) { return cell_of_bool(a_schemac(arg(a, 0), bool_of_cell(a[1]))); }
HostCell host_schemad(const HostCell* a, int32_t) { return cell_of_bool(a_schemad(arg(a, 0), bool_of_cell(a[1]))); }
HostCell host_copy_schema(const HostCell* a, int32_t) {
  return cell_of_bool(a_copy_schema(arg(a, 0), arg(a, 1), bool_of_cell(a[2])));
}
HostCell host_slotc(const HostCell* a, int32_t) {
  return cell_of_bool(a_slotc(arg(a, 0), arg(a, 1), bool_of_cell(a[2])));
}
HostCell host_slotd(const HostCell* a, int32_t) {
  return cell_of_bool(a_slotd(arg(a, 0), arg(a, 1), bool_of_cell(a[2])));
}
HostCell host_put_schema_value(const HostCell* a, int32_t) {
  return cell_of_bool(a_put_schema_value(arg(a, 0), arg(a, 1), arg(a, 2), bool_of_cell(a[3])));
}
HostCell host_retract_schema_value(const HostCell* a, int32_t) {
  return cell_of_bool(a_retract_schema_value(arg(a, 0), arg(a, 1), arg(a, 2), bool_of_cell(a[3])));
}
HostCell host_retract_all_schema_values(const HostCell* a, int32_t) {
  return cell_of_bool(a_retract_all_schema_values(arg(a, 0), arg(a, 1), bool_of_cell(a[2])));
}
HostCell host_modify_schema_value(const HostCell* a, int32_t) {
  return cell_of_bool(a_modify_schema_value(arg(a, 0), arg(a, 1), arg(a, 2), bool_of_cell(a[3])));
}
HostCell host_send(const HostCell* a, int32_t count) {
  dual_call_flag = 0;
  HostValues rest(a + 2, count > 2 ? count - 2 : 0);
  return cell_of_value(a_send(arg(a, 0), arg(a, 1), rest.data(), count > 2 ? count - 2 : 0));
}
