#include "core/uihooks.h"

int32_t trace_rules = 0;
int32_t trace_facts = 0;
int32_t trace_activations = 0;
