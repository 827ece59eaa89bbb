// The trace switches and the installed table of UI hooks (core/uihooks.h).
#include "core/uihooks.h"

int32_t trace_rules = 0;
int32_t trace_facts = 0;
int32_t trace_activations = 0;
int32_t trace_schemata_switch = 0;
UiHooks ui_hooks;

UiHooks install_ui_hooks(const UiHooks& hooks) {
  UiHooks previous = ui_hooks;
  ui_hooks = hooks;
  return previous;
}
