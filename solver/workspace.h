// The arrays one call of solve_box_qp owns, allocated together on entry and
// released together when the Workspace goes out of scope, on every path.
#ifndef KELPIE_WORKSPACE_H
#define KELPIE_WORKSPACE_H

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "blas.h"

namespace kelpie {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// The problem as the caller passed it; every array is read only.
struct Problem {
    int n;
    const double* H;  // n x n, column-major
    const double* f;
    const double* lower;
    const double* upper;
    // A proximal step's weight rho: the problem's matrix is H + rho I,
    // applied wherever H is read (its diagonal, and products with it), so
    // that no second copy of H is needed. 0 for the caller's problem, whose
    // arithmetic the shift then leaves exactly as it is.
    double shift = 0.0;
};

inline const double* column(const Problem& p, int j) { return p.H + static_cast<std::size_t>(j) * p.n; }
// The diagonal entry of the problem's matrix, shift included.
inline double diagonal(const Problem& p, int i) {
    const double h = column(p, i)[i];
    return p.shift == 0.0 ? h : h + p.shift;
}

// Variables entering after the last member are added this many at a time,
// sharing one pass over the factor; the null directions of dependent
// variables are solved this many at a time too.
constexpr int kAppendBlock = 8;

// What persists from one pass of the main loop to the next, besides x itself
// (the caller's array).
struct Iterate {
    HeapArray<double> g;     // H x + f
    HeapArray<int> is_free;  // 1: the variable was left strictly inside its bounds
};

// The LDL' factor of the block of H on its members, kept in step with the
// free set across passes.
struct FreeFactor {
    HeapArray<double> L;         // n x n, column-major; L(r, c) for members r > c
    HeapArray<double> D;         // pivots, by variable number
    HeapArray<int> in_factor;    // 1: the variable is a member
    HeapArray<int> kept_out;     // 1: failed the pivot guard, and no member has left since
};

// Scratch for the factor's modifications, the Newton stage and the searches.
// The lists, vectors and blocks are storage: each phase takes them through
// one of the views below, which names every array for its role there. Views
// that name one array (the table) belong to phases that never hold a value
// in it across a call into each other; only the direction is handed on, from
// the solve that forms it to the move along it.
//
//   lists[0]    RemovalScratch.later_members, AdditionScratch.members_after,
//               TryBatchScratch.members, GroupScratch.group,
//               NewtonScratch.members, ExchangeScratch.members
//   lists[1]    AdditionScratch.members_before, GroupScratch.members,
//               BuildScratch.members, NewtonScratch.support, SearchScratch.support
//   lists[2]    SearchScratch.cut
//   vectors[0]  AdditionScratch.substitution, GroupScratch.one_side, NewtonScratch.H_dir
//   vectors[1]  AdditionScratch.scaled, GroupScratch.one_scaled, NewtonScratch.to_upper,
//               SearchScratch.cut_back
//   vectors[2]  AdditionScratch.later_column, NewtonScratch.to_lower, SearchScratch.step
//   vectors[3]  AdditionScratch.trial, SearchScratch.H_step
//   blocks[0]   TryBatchScratch.open_sides, GroupScratch.group_sides, NewtonScratch.null_directions
//   blocks[1]   TryBatchScratch.sides, GroupScratch.scaled_sides
struct Scratch {
    HeapArray<int> lists[3];        // n each: lists of variables
    HeapArray<double> vectors[4];   // n each
    HeapArray<double> blocks[2];    // kAppendBlock x n each: several right-hand sides side by side
    HeapArray<double> direction;    // n: a direction of x, by variable number
    HeapArray<double> term_sizes;   // n: per row, the size of the terms of H x + f
};

// Removing members from the factor (ldl_factor.cpp).
struct RemovalScratch {
    int* later_members;  // the members after the one that leaves
};
// Adding one variable i: its bordering of the factor (ldl_factor.cpp).
struct AdditionScratch {
    int* members_before;   // the members before i
    int* members_after;    // ... after i
    double* substitution;  // w = L_BB^-1 H(B, i), by position in members_before
    double* scaled;        // w over the pivots of members_before
    double* later_column;  // H(A, i) - L_AB w, by variable
    double* trial;         // its copy for the trial of the later pivots, by variable
};
// Trying up to kAppendBlock additions with one pass over L (ldl_factor.cpp).
struct TryBatchScratch {
    int* members;        // all members, ascending
    double* open_sides;  // the substitutions still open, kAppendBlock side by side per member
    double* sides;       // the finished ones, n each, read by the additions one by one
};
// Appending a group of variables past the last member (ldl_factor.cpp).
struct GroupScratch {
    int* members;          // all members, ascending
    int* group;            // the group's variables
    double* group_sides;   // their substitutions, side by side
    double* scaled_sides;  // ... over the members' pivots
    double* one_side;      // one variable's substitution over the members and the accepted group
    double* one_scaled;    // ... over the pivots
};
// A factor built anew in one piece (factor_from_scratch.cpp).
struct BuildScratch {
    int* members;  // the free variables, ascending
};
// The Newton stage (newton_step.cpp).
struct NewtonScratch {
    int* members;             // the members of the factor, with a dependent variable where one moves
    int* support;             // the variables a direction moves
    double* H_dir;            // H d on the support, by variable
    double* to_upper;         // per support position: the step length to the upper bound
    double* to_lower;         // ... to the lower bound
    double* null_directions;  // a batch of dependent variables' directions on the members, side by side
};
// The search along the projected path (projected_search.cpp).
struct SearchScratch {
    int* support;      // the members the direction moves
    int* cut;          // the support positions the path clips at t
    double* cut_back;  // per clipped position: t d_k - (x(t) - x)_k
    double* step;      // x(t) - x, by variable
    double* H_step;    // H (x(t) - x) on the support, by variable
};
// The block exchanges (block_exchange.cpp).
struct ExchangeScratch {
    int* members;  // the members of the factor, ascending
};

inline RemovalScratch removal_scratch(Scratch& s) { return {s.lists[0].get()}; }
inline AdditionScratch addition_scratch(Scratch& s) {
    return {s.lists[1].get(), s.lists[0].get(), s.vectors[0].get(), s.vectors[1].get(), s.vectors[2].get(),
            s.vectors[3].get()};
}
inline TryBatchScratch try_batch_scratch(Scratch& s) { return {s.lists[0].get(), s.blocks[0].get(), s.blocks[1].get()}; }
inline GroupScratch group_scratch(Scratch& s) {
    return {s.lists[1].get(), s.lists[0].get(), s.blocks[0].get(), s.blocks[1].get(), s.vectors[0].get(),
            s.vectors[1].get()};
}
inline BuildScratch build_scratch(Scratch& s) { return {s.lists[1].get()}; }
inline NewtonScratch newton_scratch(Scratch& s) {
    return {s.lists[0].get(), s.lists[1].get(), s.vectors[0].get(), s.vectors[1].get(), s.vectors[2].get(),
            s.blocks[0].get()};
}
inline SearchScratch search_scratch(Scratch& s) {
    return {s.lists[1].get(), s.lists[2].get(), s.vectors[1].get(), s.vectors[2].get(), s.vectors[3].get()};
}
inline ExchangeScratch exchange_scratch(Scratch& s) { return {s.lists[0].get()}; }

// The proximal steps' state from one step to the next (proximal_steps.cpp).
struct ProximalArrays {
    HeapArray<double> shifted_f;          // f - rho x_k: the linear term of the current step's problem
    HeapArray<double> previous_x;         // x_k, where the current step started
    HeapArray<double> previous_g;         // H x_k + f
    HeapArray<double> step_taken;         // x_{k+1} - x_k
    HeapArray<double> step_product;       // H (x_{k+1} - x_k), for the step's curvature
    HeapArray<double> step_product_size;  // |H| |x_{k+1} - x_k|, the size of its terms
};

// The block exchanges' trial point and the side each variable is on
// (block_exchange.cpp).
struct ExchangeArrays {
    HeapArray<double> trial_x;  // the Newton point of the current free block, held variables at their bounds
    HeapArray<int> side;        // kFree, kAtLower or kAtUpper of block_exchange.cpp
    HeapArray<int> is_wrong;    // 1: the variable is on the wrong side at the trial point
};

// The interior point method's iterate and directions (interior_point.cpp).
struct InteriorArrays {
    HeapArray<double> point;         // its x, strictly inside the box
    HeapArray<double> lower_dual;    // z_l >= 0, the multiplier of x >= l (0 where l = -inf)
    HeapArray<double> upper_dual;    // z_u >= 0, ... of x <= u
    HeapArray<double> step;          // the Newton step of x
    HeapArray<double> lower_step;    // ... of z_l
    HeapArray<double> upper_step;    // ... of z_u
    HeapArray<double> trial;         // a crossover trial: the point with its held variables on their bounds
    HeapArray<int> guess;            // per variable: the bound the iterate points to (0 none, 1 lower, 2 upper)
    HeapArray<blas_int> pivots;      // the pivoted Cholesky factorization's order (low_rank_system.cpp)
};

struct Workspace {
    Iterate iterate;
    FreeFactor factor;
    Scratch scratch;
    ProximalArrays proximal;
    ExchangeArrays exchange;
    InteriorArrays interior;
    HeapArray<double> final_gradient;  // H x + f at the returned x, for the info
};

// A member of the factor that is no longer free: the next update removes it.
inline bool leaving(const Workspace& ws, int i) { return ws.factor.in_factor[i] != 0 && ws.iterate.is_free[i] == 0; }
// A free variable that is not a member: the next update tries to add it.
inline bool entering(const Workspace& ws, int i) { return ws.factor.in_factor[i] == 0 && ws.iterate.is_free[i] != 0; }

// Allocates every array for n variables and zeroes the flags. Returns false,
// holding nothing, when memory is short or n * n doubles overflow size_t.
bool allocate_workspace(int n, Workspace* ws);

}  // namespace kelpie

#endif
