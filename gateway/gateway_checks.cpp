/*
 * Checks the arguments of a box-constrained quadratic problem and reports the first fault as a
 * ready-to-print message in a CheckResult. check_inputs first checks the input count, then calls
 * check_shapes for the dimensions, sparsity and class of H, f, l, u and x0, then check_values.
 * check_values passes the data to find_value_fault, which looks for NaN, Inf and crossed bounds
 * and also records whether H is exactly symmetric. check_shapes must run first because it sets n
 * and the has_lower, has_upper and has_start flags that check_values reads. check_options judges
 * the option fields on its own, and symmetrise builds the averaged matrix.
 */
#include "gateway_checks.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "box_qp.h"
#include "kernels.h"

namespace kelpie {

namespace {

constexpr double kInfinity = HUGE_VAL;

// Marks the result refused and formats into a 160-byte buffer; vsnprintf truncates longer text
// rather than overflowing, and the "\nERROR: ...\n\n" wrapper is cut to the size of message in the
// same way.
void refuse(CheckResult* r, const char* format, ...) {
    r->kind = CheckResult::kRefuse;
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::snprintf(r->message, sizeof r->message, "\nERROR: %s\n\n", text);
}

// a equals b, letters compared without their case.
bool same_word(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    // The loop stops at the end of the shorter string, so the words match only if both end
    // together: "Described" matches "described", but "describe" fails because '\0' differs from
    // 'd'.
    return *a == *b;
}

bool is_real_double(const InputView& in) { return in.is_double && !in.is_complex; }



// Whether an input holds any values at all: 0-by-n, n-by-0 and n-by-0-by-2
// hold none, whatever their row count says.
bool holds_values(const InputView& in) { return in.rows * in.cols > 0; }

// The bound checks of l or u: rows first, then sparsity, then class; an
// input that holds no values means no bound on that side.
bool check_bound(const InputView& in, int n, const char* name, bool* present, CheckResult* r) {
    *present = holds_values(in);
    // An empty l or u returns true without the row, sparsity or class checks, so an empty bound of
    // any class is accepted as no bound.
    if (!*present) return true;
    if (in.rows != static_cast<std::size_t>(n)) {
        refuse(r, "The %s column vector must have %i entries.", name, n);
        return false;
    }
    if (in.is_sparse) {
        refuse(r, "The %s vector must be dense (use full(%s)).", name, name);
        return false;
    }
    if (!is_real_double(in)) {
        refuse(r, "The %s vector must be a real double vector.", name);
        return false;
    }
    return true;
}

bool check_shapes(int nrhs, const InputView* in, CheckResult* r) {
    const InputView& H = in[0];
    if (H.is_sparse) {
        refuse(r, "The H matrix must be dense (use full(H)).");
        return false;
    }
    if (!is_real_double(H)) {
        refuse(r, "The H matrix must be a real double matrix.");
        return false;
    }
    if (H.cols != H.rows) {
        refuse(r, "The H matrix must be square.");
        return false;
    }
    // n is stored as an int, so a row count above INT_MAX is refused before the cast.
    if (H.rows > static_cast<std::size_t>(INT_MAX)) {
        refuse(r, "The H matrix has too many rows.");
        return false;
    }
    const int n = static_cast<int>(H.rows);
    r->n = n;
    const InputView& f = in[1];
    if (f.is_sparse) {
        refuse(r, "The f vector must be dense (use full(f)).");
        return false;
    }
    if (!is_real_double(f)) {
        refuse(r, "The f vector must be a real double vector.");
        return false;
    }
    // Unlike l and u, an empty f is refused; H already holds values here, so n is at least 1.
    if (f.rows != static_cast<std::size_t>(n) || !holds_values(f)) {
        refuse(r, "The f column vector must have %i entries.", n);
        return false;
    }
    if (!check_bound(in[2], n, "l", &r->has_lower, r)) return false;
    if (!check_bound(in[3], n, "u", &r->has_upper, r)) return false;
    // With the options given, an empty x0 stands in for "no start".
    r->has_start = nrhs >= 6 && !(nrhs >= 7 && holds_values(in[5]) == false);
    // Worked case: with six inputs and an empty x0, has_start is true and the size check below
    // refuses it (0 < n); with seven inputs, the same x0 means no start.
    if (r->has_start) {
        const InputView& x0 = in[5];
        if (x0.is_sparse || !is_real_double(x0)) {
            refuse(r, "The x0 vector must be a dense real double vector.");
            return false;
        }
        // x0 may be a row, column or matrix; only its total count is compared with n, so extra
        // entries pass.
        if (x0.rows * x0.cols < static_cast<std::size_t>(n)) {
            refuse(r, "The x0 vector must have at least %i entries.", n);
            return false;
        }
    }
    return true;
}

bool check_values(const InputView* in, CheckResult* r) {
    // A null bound or start makes find_value_fault skip that check; symmetric is copied before the
    // switch, whatever the fault.
    const ValueFault fault = find_value_fault(r->n, in[0].data, in[1].data, r->has_lower ? in[2].data : nullptr,
                                              r->has_upper ? in[3].data : nullptr,
                                              r->has_start ? in[5].data : nullptr);
    r->symmetric = fault.symmetric;
    switch (fault.kind) {
        case ValueFault::kNone: return true;
        case ValueFault::kMatrix: refuse(r, "The H matrix must not contain NaN or Inf."); break;
        case ValueFault::kLinear: refuse(r, "The f vector must not contain NaN or Inf."); break;
        case ValueFault::kLower: refuse(r, "The l vector must not contain NaN or +Inf."); break;
        case ValueFault::kUpper: refuse(r, "The u vector must not contain NaN or -Inf."); break;
        // fault.index is 0-based; the message shows it 1-based.
        case ValueFault::kCrossed: refuse(r, "The l vector must not exceed u (entry %i).", fault.index + 1); break;
        case ValueFault::kStart: refuse(r, "The x0 vector must not contain NaN or Inf."); break;
    }
    return false;
}

}  // namespace

// The values' checks, shared by every interface: each maps the fault to a
// message of its own form.
namespace {


// H: finite entries, and whether it is exactly symmetric. Reads each entry
// once, in square tiles, so that the entry mirrored across the diagonal is
// read from a tile still in cache rather than n doubles away.
bool check_matrix_values(int n, const double* H, bool* symmetric) {
    // Worked case: for n = 40 the tiles visited are (rows 0-31, cols 0-31), (32-39, 0-31) and
    // (32-39, 32-39). Only tiles on or below the diagonal are visited, and i starts at max(i0, j),
    // so each pair i >= j is read once along with its mirror.
    constexpr std::size_t kTile = 32;
    const std::size_t m = static_cast<std::size_t>(n);
    *symmetric = true;
    for (std::size_t j0 = 0; j0 < m; j0 += kTile) {
        const std::size_t j1 = j0 + kTile < m ? j0 + kTile : m;
        for (std::size_t i0 = j0; i0 < m; i0 += kTile) {
            const std::size_t i1 = i0 + kTile < m ? i0 + kTile : m;
            for (std::size_t j = j0; j < j1; ++j) {
                for (std::size_t i = (i0 > j ? i0 : j); i < i1; ++i) {
                    const double below = H[i + j * m];
                    const double above = H[j + i * m];
                    if (!std::isfinite(below) || !std::isfinite(above)) return false;
                    if (below != above) *symmetric = false;
                }
            }
        }
    }
    return true;
}

}  // namespace

ValueFault find_value_fault(int n, const double* H, const double* f, const double* lower, const double* upper,
                            const double* start) {
    ValueFault fault;
    if (!check_matrix_values(n, H, &fault.symmetric)) {
        fault.kind = ValueFault::kMatrix;
        return fault;
    }
    if (!all_finite(n, f)) {
        fault.kind = ValueFault::kLinear;
        return fault;
    }
    for (int i = 0; lower != nullptr && i < n; ++i) {
        // A lower bound of -Inf means no bound and passes; only NaN and +Inf are faults. The upper
        // loop below mirrors this.
        if (std::isnan(lower[i]) || lower[i] == kInfinity) {
            fault.kind = ValueFault::kLower;
            fault.index = i;
            return fault;
        }
    }
    for (int i = 0; upper != nullptr && i < n; ++i) {
        if (std::isnan(upper[i]) || upper[i] == -kInfinity) {
            fault.kind = ValueFault::kUpper;
            fault.index = i;
            return fault;
        }
    }
    // Runs only after both bounds are free of NaN, so > compares real numbers, and equal bounds
    // pass.
    for (int i = 0; lower != nullptr && upper != nullptr && i < n; ++i) {
        if (lower[i] > upper[i]) {
            fault.kind = ValueFault::kCrossed;
            fault.index = i;
            return fault;
        }
    }
    // The start is checked last; index stays 0 for kStart.
    if (start != nullptr && !all_finite(n, start)) fault.kind = ValueFault::kStart;
    return fault;
}

void check_inputs(int nrhs, const InputView* inputs, CheckResult* result) {
    *result = CheckResult{CheckResult::kAccept, 0, false, false, false, true, {0}};
    // Counts outside 4 to 7 are refused before any input is read; after this, inputs[5] is read
    // only when nrhs is at least 6.
    if (nrhs < 4) {
        refuse(result, "There must be at least four inputs.");
        return;
    }
    if (nrhs > 7) {
        refuse(result, "There must be at most seven inputs.");
        return;
    }
    // An empty H ends the checks with kRefuseSilently and writes no message, so the caller prints
    // nothing.
    if (!holds_values(inputs[0])) {
        result->kind = CheckResult::kRefuseSilently;
        return;
    }
    if (!check_shapes(nrhs, inputs, result)) return;
    check_values(inputs, result);
}

void check_options(const OptionField* fields, int count, int* method, long long* max_newton_steps,
                   CheckResult* result) {
    *method = KELPIE_METHOD_DESCRIBED;
    *max_newton_steps = 0;
    // Fields are judged in order and the first bad one stops the loop; a repeated field overwrites
    // the earlier value.
    for (int k = 0; k < count; ++k) {
        const OptionField& field = fields[k];
        if (std::strcmp(field.name, "MaxNewtonSteps") == 0) {
            const double v = field.number;
            // !(v >= 1) also rejects NaN. The 9.0e15 cap stays below 2^53, where every whole
            // double is exact and fits a long long.
            if (!field.is_real_double_scalar || !(v >= 1) || v != std::floor(v) || v > 9.0e15) {
                refuse(result, "The MaxNewtonSteps option must be a positive whole number.");
                return;
            }
            *max_newton_steps = static_cast<long long>(v);
        } else if (std::strcmp(field.name, "Method") == 0) {
            // Field names are matched with strcmp, so they are case-sensitive, but the Method
            // value ignores case: "Accelerated" is accepted.
            if (field.text != nullptr && same_word(field.text, "described")) {
                *method = KELPIE_METHOD_DESCRIBED;
            } else if (field.text != nullptr && same_word(field.text, "accelerated")) {
                *method = KELPIE_METHOD_ACCELERATED;
            } else {
                refuse(result, "The Method option must be 'described' or 'accelerated'.");
                return;
            }
        } else {
            // The field name is copied into 40 bytes, so a long name is truncated before it goes
            // into the message.
            char name[40];
            std::snprintf(name, sizeof name, "%s", field.name);
            refuse(result, "Unknown option '%s' (the options are MaxNewtonSteps and Method).", name);
            return;
        }
    }
}

void symmetrise(int n, const double* H, double* S) {
    const std::size_t m = static_cast<std::size_t>(n);
    // Column-major: entry (i, j) is at i + j*m. Every entry is written, and the average is the
    // same in either order, so S is exactly symmetric: H(1,2) = 1 and H(2,1) = 3 give 2 in both
    // places.
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < m; ++i) {
            const double a = H[i + j * m];
            const double b = H[j + i * m];
            // 0.5a + 0.5b cannot overflow; an equal pair keeps its value exactly.
            S[i + j * m] = (a == b) ? a : 0.5 * a + 0.5 * b;
        }
    }
}

}  // namespace kelpie
