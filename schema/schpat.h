// The rules' schema patterns as the schema system keeps them, and the
// drive of changed schemata through them: the strands and patterns, the
// schemata waiting to be matched again, the instantiations of a schema and
// their withdrawal.
#pragma once
#include <cstdint>

#include "core/kelobj.h"
#include "schema/schservices.h"

struct SLOT_COMBINATION_NODE;

// One schema pattern of a rule: the constant schema name (or null), the
// ancestors and classes the pattern's IS-A and INSTANCE-OF slots require,
// the names of the ordinary slots it mentions, and the end node of its path.
struct SCHEMA_PATTERN {
  uint16_t flags;  // bit 0 always set
  SCHEMA_STRAND* strand;
  kel_object name;
  LIST_CELL* ancestors;
  LIST_CELL* classes;
  LIST_CELL* slot_names;
  PATTERN_NODE* end;
};
struct SCHEMA_PATTERN_REF {
  SCHEMA_PATTERN* pattern;
  SCHEMA_PATTERN_REF* next;
};

// Installs the pattern services, the drive hook and the rule parser's
// schema-pattern parser (at start-up).
void install_schema_pattern_services();
// CLEAR: the strands, patterns and waiting schemata are forgotten (their
// memory goes with the engine's).
void forget_schema_patterns();

// A rule stored a schema pattern: the next priming matches every schema
// against the strands (prime_schema_patterns, after the rule is complete).
void note_schema_pattern_stored();

// Whether a strand's patterns can match the schema (the constant name and
// the slots they mention).
bool strand_may_match(const SCHEMA_STRAND* strand, SCHEMA* s);

// The schema, and every schema below it, is matched again once the
// outermost change under way ends.
void note_schema_changed(kel_object name);
// Matches every waiting schema again: withdraws its instantiations that no
// longer hold, then drives it through the strands.
void drive_changed_schemata();
// Withdraws the schema's instantiations: all of them, or those that no
// longer hold. Each goes to the change queue for removal.
void schema_rhs_bind_retract(kel_object name, int32_t all);

// A change of schema data: the schema named and its descendants are noted
// before and after; when the outermost scope ends normally the waiting
// schemata are driven.
class SchemaChangeScope {
 public:
  explicit SchemaChangeScope(kel_object name);
  ~SchemaChangeScope() noexcept(false);
  SchemaChangeScope(const SchemaChangeScope&) = delete;
  SchemaChangeScope& operator=(const SchemaChangeScope&) = delete;

 private:
  kel_object name_;
  int uncaught_;
};
