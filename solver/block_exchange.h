// Block principal pivoting with a backup rule, for the accelerated method's
// first attempt and its proximal subproblems (block_exchange.cpp).
#ifndef KELPIE_BLOCK_EXCHANGE_H
#define KELPIE_BLOCK_EXCHANGE_H

#include "main_loop.h"
#include "tolerances.h"
#include "workspace.h"

namespace kelpie {

// What the exchanges do when the count of wrong-sided variables does not
// reach a new low. kBackup: the backup rule of block_exchange.cpp, which
// ends on every problem whose blocks are definite; a start with no variable
// held is tried. kStopWhenCountStalls: the attempt ends there, and a start
// with no variable held is not tried: the rule for proximal subproblems,
// whose blocks have condition numbers up to 1 / rho, where the count falls
// slowly and the main loop from the previous step's point is cheaper.
enum class ExchangeRule { kBackup, kStopWhenCountStalls };

// Tries to solve p, from the point x inside the box, by exchanging whole sets
// of variables between free and held. p's H must be definite on the blocks
// the exchanges reach; a block the factor does not take ends the attempt.
// Variables on a
// bound start held unless their gradient points into the box. Each Newton
// point counts as a Newton phase in stats. On success (true) x holds
// a point where no variable is on the wrong side of the optimality
// conditions, to the accuracy of the factor's solve, and q is no higher there
// than at the start; otherwise x is as it was. Either way the free flags are
// those of x's position; g is left as scratch, and the factor for the next
// update_free_factor to bring in step.
// At most max_points Newton points are tried.
bool solve_by_block_exchange(const Problem& p, Workspace& ws, double* x, ExchangeRule rule, SolveStats* stats,
                             int max_points = kMaxExchanges);

}  // namespace kelpie

#endif
