// Proximal point steps, for where the main loop cannot end at a solution.
#ifndef KELPIE_PROXIMAL_STEPS_H
#define KELPIE_PROXIMAL_STEPS_H

#include "main_loop.h"
#include "workspace.h"

namespace kelpie {

// Proximal point steps from x, for where the main loop could not end at a
// solution: x_{k+1} minimises q(x) + rho/2 |x - x_k|^2 on the box. Ends with
// kSolution, kNotSolved (no progress, or out of steps or memory), kVisitLimit or
// kUnbounded; on return ws.iterate.g holds H x + f from scratch and the free flags
// say which variables lie strictly inside their bounds.
LoopEnd take_proximal_steps(const Problem& p, Workspace& ws, double* x, const SolveSettings& settings,
                            SolveStats* stats);

}  // namespace kelpie

#endif
