// The table of the rule engine's start-up entries (engine/install.h).
#include "engine/install.h"

EngineServices engine_services;
