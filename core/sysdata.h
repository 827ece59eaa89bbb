// System symbols, internal names, features and the SYSTEM built-in.
//
// Every symbol the engine compares against is interned once at start-up
// and after every CLEAR and kept in a global of its own.
#pragma once
#include "core/kelobj.h"
#include "core/kelobjut.h"

#define SYSTEM_SYMBOL(g, t) extern kel_object g;
#define INTERNAL_NAME(g, t) extern kel_object g;
#include "core/sysdata.def"

extern kel_object EMPTY_SEQUENCE;
// The permanent integers made at start-up.
constexpr int32_t kFirstPermanentInteger = -100;
constexpr int32_t kLastPermanentInteger = 200;

// The feature list that FEATUREP and the reader's #+ and #- consult.
extern LIST_CELL* feature_list;

void init_system_data();
void init_system_symbols();
void init_features();
// Adds a feature symbol (kept in the ordered-set order, no duplicates).
void add_feature(kel_object feature);
// The deployment hook, which does nothing here.
void generate_hook();

// SYSTEM: joins the texts into one command line of at most 255
// characters and hands it to the platform's command hook.
constexpr size_t kSystemCommandMax = 255;
int my_system(const char* const* texts, int count);
// The command line SYSTEM last handed to the hook (for tests and the
// platform's record).
const char* last_system_command();
