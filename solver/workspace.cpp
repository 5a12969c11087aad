/*
 * Allocates every array a Workspace needs for n variables, each by malloc into a HeapArray that
 * frees it when the Workspace goes. Any failed allocation makes the whole call fail and release
 * what was already taken. On success only the three flag arrays are zeroed; the others hold
 * whatever malloc returned.
 */
#include "workspace.h"

#include <algorithm>
#include <cstdint>

namespace kelpie {

namespace {

// Returns false exactly when malloc gives null; the array then holds null.
template <typename T>
bool allocate(std::size_t count, HeapArray<T>* array) {
    array->reset(static_cast<T*>(std::malloc(count * sizeof(T))));
    return *array != nullptr;
}

}  // namespace

bool allocate_workspace(int n, Workspace* ws) {
    const std::size_t count = static_cast<std::size_t>(n);
    // n * n doubles must fit in size_t bytes.
    if (count > SIZE_MAX / sizeof(double) / count) return false;
    Scratch& s = ws->scratch;
    // The && chain stops at the first failure, so later arrays stay unallocated while earlier ones
    // are still held until the reset below.
    const bool ok = allocate(count, &ws->iterate.g) && allocate(count, &ws->iterate.is_free) &&
                    allocate(count * count, &ws->factor.L) && allocate(count, &ws->factor.D) &&
                    allocate(count, &ws->factor.in_factor) && allocate(count, &ws->factor.kept_out) &&
                    allocate(count, &s.lists[0]) && allocate(count, &s.lists[1]) && allocate(count, &s.lists[2]) &&
                    allocate(count, &s.vectors[0]) && allocate(count, &s.vectors[1]) &&
                    allocate(count, &s.vectors[2]) && allocate(count, &s.vectors[3]) &&
                    allocate(count * kAppendBlock, &s.blocks[0]) && allocate(count * kAppendBlock, &s.blocks[1]) &&
                    allocate(count, &s.direction) && allocate(count, &s.term_sizes);
    ProximalArrays& proximal = ws->proximal;
    const bool proximal_ok = allocate(count, &proximal.shifted_f) && allocate(count, &proximal.previous_x) &&
                             allocate(count, &proximal.previous_g) && allocate(count, &proximal.step_taken) &&
                             allocate(count, &proximal.step_product) && allocate(count, &proximal.step_product_size);
    ExchangeArrays& exchange = ws->exchange;
    const bool exchange_ok = allocate(count, &exchange.trial_x) && allocate(count, &exchange.side) &&
                             allocate(count, &exchange.is_wrong);
    InteriorArrays& interior = ws->interior;
    const bool interior_ok = allocate(count, &interior.point) && allocate(count, &interior.lower_dual) &&
                             allocate(count, &interior.upper_dual) && allocate(count, &interior.step) &&
                             allocate(count, &interior.lower_step) && allocate(count, &interior.upper_step) &&
                             allocate(count, &interior.trial) && allocate(count, &interior.guess) &&
                             allocate(count, &interior.pivots);
    // Assigning a default Workspace frees every array already allocated, so a false return leaves
    // the caller holding nothing.
    if (!ok || !proximal_ok || !exchange_ok || !interior_ok || !allocate(count, &ws->final_gradient)) {
        *ws = Workspace();
        return false;
    }
    // Zeroed flags mean no variable is free and the factor has no members, so leaving and entering
    // both start false for every variable.
    std::fill_n(ws->iterate.is_free.get(), count, 0);
    std::fill_n(ws->factor.in_factor.get(), count, 0);
    std::fill_n(ws->factor.kept_out.get(), count, 0);
    return true;
}

}  // namespace kelpie
