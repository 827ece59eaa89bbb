// Walks of the join network and the agenda that check their invariants, in
// the builds with invariant checks only (core/check.h). Each returns ""
// when everything agrees, else a text naming the first disagreement found.
// Tests call them between steps; the agenda's own operations call
// agenda_disagreement now and then.
#pragma once
#include <cstdint>
#include <string>

#include "core/check.h"

#if TELVOR_CHECKS_ON
// The join network against the pattern network and the fact base: every
// join of every rule is fed by the end node that lists it; every right
// match is an instantiation of its joins' end node, held by the memory that
// counts it and on its instantiation's chain; every left match has the
// bindings its ancestors pass on; an end join's match and its activation
// name each other. While no network change waits, every binding is an
// instantiation of a live fact, and (once the knowledge base has been
// reset) every instantiation of a live fact is had by every join its end
// node feeds. The agenda is checked as well.
std::string join_network_disagreement();

// The agenda: its links run both ways, each activation and its match name
// each other, and while the agenda's index of salience groups is in use,
// saliences descend along the agenda and each group's first and last
// activation are those of its salience. The activation being added, if
// any, is not yet named by its match. When LENGTH is given and the links
// hold, it receives the number of activations on the agenda.
struct ACTIVATION;
std::string agenda_disagreement(const ACTIVATION* being_added = nullptr, uint64_t* length = nullptr);
#endif
