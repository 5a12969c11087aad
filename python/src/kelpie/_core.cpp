// The Python extension over solve_box_qp: converts and checks the arguments,
// symmetrises H as the MEX file does, solves with the GIL released and
// returns plain numpy arrays; batches are checked and solved on threads of
// its own, outside the GIL. Bad input raises ValueError or TypeError with
// what to fix; nothing is read past an array.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "blas.h"
#include "box_qp.h"

// The level-3 product of the least-squares front end (the solver itself
// needs no more of the BLAS than blas.h declares).
extern "C" void KELPIE_BLAS(dsyrk)(const char* uplo, const char* trans, const kelpie::blas_int* n,
                                   const kelpie::blas_int* k, const double* alpha, const double* a,
                                   const kelpie::blas_int* lda, const double* beta, double* c,
                                   const kelpie::blas_int* ldc);
#include "gateway_checks.h"

namespace py = pybind11;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using Doubles = py::array_t<double, py::array::forcecast>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

std::string shape_text(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        text += std::to_string(a.shape(k));
        if (a.ndim() == 1 || k + 1 < a.ndim()) text += k + 1 < a.ndim() ? ", " : ",";
    }
    return text + ")";
}

// Any array-like as an array of doubles (a copy only where the type or the
// layout needs one); complex, string and object data are refused.
py::array real_array(const py::object& value, const char* name) {
    py::array raw = py::array::ensure(value);
    if (!raw) throw py::type_error(std::string(name) + " must be an array of real numbers");
    const char kind = raw.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
        throw py::type_error(std::string(name) + " must hold real numbers, not dtype " +
                             std::string(py::str(raw.dtype())));
    }
    return raw;
}

// A vector of n values: shape (n,) or (n, 1); a scalar is repeated n times
// when `broadcast` is set. Returns a contiguous array of doubles.
Doubles vector_of(const py::object& value, py::ssize_t n, const char* name, bool broadcast) {
    py::array raw = real_array(value, name);
    const bool column = raw.ndim() == 2 && raw.shape(0) == n && raw.shape(1) == 1;
    if (raw.ndim() == 0 && broadcast) {
        Doubles scalar = Doubles::ensure(raw);
        Doubles filled(n);
        double* out = filled.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) out[i] = *scalar.data();
        return filled;
    }
    if (!((raw.ndim() == 1 && raw.shape(0) == n) || column)) {
        throw py::value_error(std::string(name) + " must have shape (" + std::to_string(n) + ",)" +
                              (broadcast ? " or be a scalar" : "") + ", not " + shape_text(raw));
    }
    Doubles converted = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
    return converted.reshape({n});
}

bool finite(const double* v, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (!std::isfinite(v[k])) return false;
    }
    return true;
}

// One problem converted to arrays of doubles: the Python part of a solve,
// done with the GIL held. The arrays it holds keep the data alive; the
// pointers point into them.
struct Prepared {
    py::ssize_t n = 0;
    kelpie_options options = KELPIE_OPTIONS_INIT;
    Doubles H, f, lower, upper;
    py::array_t<double> x, lambda_lower, lambda_upper;
};

// What check_and_solve found: a result code, or a refusal in words.
struct Outcome {
    enum Kind { kSolved, kValueError, kMemoryError } kind = kSolved;
    std::string message;
    int result = 0;
    kelpie_info info = KELPIE_INFO_INIT;
};

// Python's names mapped to the options, which the core checks.
kelpie_options options_of(const std::string& method, long long max_newton_steps) {
    kelpie_options options = KELPIE_OPTIONS_INIT;
    options.method = method == "accelerated" ? KELPIE_METHOD_ACCELERATED
                     : method == "described" ? KELPIE_METHOD_DESCRIBED
                                             : -1;
    options.max_newton_steps = max_newton_steps;
    switch (kelpie_check_options(&options)) {
        case KELPIE_OPTIONS_VALID: return options;
        case KELPIE_OPTION_METHOD:
            throw py::value_error("method must be 'described' or 'accelerated', not '" + method + "'");
        case KELPIE_OPTION_MAX_NEWTON_STEPS:
            throw py::value_error("max_newton_steps must be a positive whole number or None");
        default: throw py::value_error("invalid options");
    }
}

Prepared prepare(const py::object& H_in, const py::object& f_in, const py::object& lower_in,
                 const py::object& upper_in, const py::object& x0_in, const kelpie_options& options) {
    Prepared p;
    p.options = options;
    if (py::hasattr(H_in, "toarray") && py::hasattr(H_in, "nnz")) {
        throw py::type_error("H is a sparse matrix; kelpie solves dense problems: pass H.toarray()");
    }
    py::array H_raw = real_array(H_in, "H");
    if (H_raw.ndim() != 2 || H_raw.shape(0) != H_raw.shape(1)) {
        throw py::value_error("H must be a square matrix, not of shape " + shape_text(H_raw));
    }
    const py::ssize_t n = H_raw.shape(0);
    if (n > std::numeric_limits<int>::max()) throw py::value_error("H has too many rows");
    p.n = n;
    // A C-ordered H read column by column is H': the symmetrised matrix and
    // the objective are the same, so either order is used without a copy.
    p.H = (H_raw.flags() & py::array::c_style) && H_raw.dtype().is(py::dtype::of<double>())
              ? Doubles::ensure(H_raw)
              : Doubles(py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(H_raw));
    p.f = vector_of(f_in, n, "f", false);
    p.lower = lower_in.is_none() ? Doubles(n) : vector_of(lower_in, n, "lower", true);
    p.upper = upper_in.is_none() ? Doubles(n) : vector_of(upper_in, n, "upper", true);
    if (lower_in.is_none()) std::fill(p.lower.mutable_data(), p.lower.mutable_data() + n, -kInf);
    if (upper_in.is_none()) std::fill(p.upper.mutable_data(), p.upper.mutable_data() + n, kInf);
    p.x = py::array_t<double>(n);
    if (x0_in.is_none()) {
        std::fill(p.x.mutable_data(), p.x.mutable_data() + n, 0.0);
    } else {
        Doubles x0 = vector_of(x0_in, n, "x0", true);
        std::copy(x0.data(), x0.data() + n, p.x.mutable_data());
    }
    p.lambda_lower = py::array_t<double>(n);
    p.lambda_upper = py::array_t<double>(n);
    std::fill(p.lambda_lower.mutable_data(), p.lambda_lower.mutable_data() + n, 0.0);
    std::fill(p.lambda_upper.mutable_data(), p.lambda_upper.mutable_data() + n, 0.0);
    return p;
}

// The value checks, the symmetrisation and the solve: plain C++ over the
// prepared pointers, safe without the GIL.
Outcome check_and_solve(const Prepared& p, double* x, double* lambda_lower, double* lambda_upper, const double* H,
                        const double* f, const double* l, const double* u) {
    Outcome out;
    const std::size_t count = static_cast<std::size_t>(p.n);
    const auto refuse = [&out](const std::string& message) {
        out.kind = Outcome::kValueError;
        out.message = message;
        return out;
    };
    // The values' checks that the MEX gateway makes too, in the same order.
    const kelpie::ValueFault fault = kelpie::find_value_fault(static_cast<int>(p.n), H, f, l, u, x);
    switch (fault.kind) {
        case kelpie::ValueFault::kNone: break;
        case kelpie::ValueFault::kMatrix: return refuse("H must not contain NaN or infinity");
        case kelpie::ValueFault::kLinear: return refuse("f must not contain NaN or infinity");
        case kelpie::ValueFault::kLower: return refuse("lower must not contain NaN or +inf");
        case kelpie::ValueFault::kUpper: return refuse("upper must not contain NaN or -inf");
        case kelpie::ValueFault::kStart: return refuse("x0 must not contain NaN or infinity");
        case kelpie::ValueFault::kCrossed: {
            char text[160];
            std::snprintf(text, sizeof text, "lower must not exceed upper (index %d: %.17g > %.17g)", fault.index,
                          l[fault.index], u[fault.index]);
            return refuse(text);
        }
    }
    std::unique_ptr<double[], FreeDeleter> symmetrised;
    if (!fault.symmetric) {
        symmetrised.reset(static_cast<double*>(std::malloc(count * count * sizeof(double))));
        if (!symmetrised) {
            out.kind = Outcome::kMemoryError;
            return out;
        }
        kelpie::symmetrise(static_cast<int>(p.n), H, symmetrised.get());
        H = symmetrised.get();
    }
    out.result = solve_box_qp_with_options(static_cast<int>(p.n), H, f, l, u, x, lambda_lower, lambda_upper,
                                           &p.options, &out.info);
    if (out.result == KELPIE_OUT_OF_MEMORY) out.kind = Outcome::kMemoryError;
    if (out.result == KELPIE_INFEASIBLE) return refuse("the bounds admit no point");
    if (out.result == KELPIE_INVALID_OPTIONS) return refuse("invalid options");
    if (out.result == KELPIE_INVALID_ARGUMENT) return refuse("x0 must not contain NaN or infinity");
    return out;
}

Outcome check_and_solve(Prepared& p) {
    return check_and_solve(p, p.x.mutable_data(), p.lambda_lower.mutable_data(), p.lambda_upper.mutable_data(),
                           p.H.data(), p.f.data(), p.lower.data(), p.upper.data());
}

// (x, status, lambda_lower, lambda_upper, objective, info) of a solved problem.
py::tuple result_tuple(const Prepared& p, const Outcome& out) {
    const bool empty = p.n == 0;
    py::dict details;
    details["passes"] = out.info.passes;
    details["full_sweeps"] = out.info.full_sweeps;
    details["newton_steps"] = out.info.newton_steps;
    details["proximal_steps"] = out.info.proximal_steps;
    details["first_order_residual"] = empty ? 0.0 : out.info.first_order_residual;
    details["message"] = out.info.message != nullptr ? out.info.message : "";
    return py::make_tuple(p.x, out.result, p.lambda_lower, p.lambda_upper, empty ? 0.0 : out.info.objective,
                          details);
}

py::tuple solve(const py::object& H_in, const py::object& f_in, const py::object& lower_in,
                const py::object& upper_in, const py::object& x0_in, const std::string& method,
                long long max_newton_steps) {
    Prepared p = prepare(H_in, f_in, lower_in, upper_in, x0_in, options_of(method, max_newton_steps));
    Outcome out;
    {
        py::gil_scoped_release release;
        out = check_and_solve(p);
    }
    if (out.kind == Outcome::kMemoryError) throw std::bad_alloc();
    if (out.kind == Outcome::kValueError) throw py::value_error(out.message);
    return result_tuple(p, out);
}

// The BLAS's own thread count, where it is OpenBLAS: the library that holds
// the ddot the solver calls, asked by name.
struct BlasThreads {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
};

BlasThreads blas_threads() {
    BlasThreads threads;
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&KELPIE_BLAS(ddot)), &where) == 0 || where.dli_fname == nullptr) return threads;
    void* library = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return threads;
    threads.get = reinterpret_cast<int (*)()>(dlsym(library, "openblas_get_num_threads"));
    threads.set = reinterpret_cast<void (*)(int)>(dlsym(library, "openblas_set_num_threads"));
    dlclose(library);  // the extension holds the library: it stays loaded
    if (threads.get == nullptr || threads.set == nullptr) threads = BlasThreads();
    return threads;
}

// Problems given as (H, f, lower, upper, x0, method, max_newton_steps)
// tuples, solved on `workers`
// threads with the GIL released and the BLAS on one thread meanwhile (set back
// as it was after). Returns, in input order, each problem's result tuple or
// the exception (TypeError, ValueError, MemoryError) it raised.
py::list solve_batch(const py::list& problems, int workers) {
    const std::size_t count = problems.size();
    std::vector<Prepared> prepared(count);
    std::vector<Outcome> outcomes(count);
    std::vector<py::object> errors(count);
    std::vector<char> ready(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        try {
            const py::tuple problem = problems[k].cast<py::tuple>();
            if (problem.size() != 7) {
                throw py::value_error("a problem is (H, f, lower, upper, x0, method, max_newton_steps)");
            }
            const kelpie_options options =
                options_of(problem[5].cast<std::string>(), problem[6].cast<long long>());
            prepared[k] = prepare(problem[0], problem[1], problem[2], problem[3], problem[4], options);
            ready[k] = 1;
        } catch (py::error_already_set& error) {
            errors[k] = error.value();
        } catch (py::builtin_exception& error) {
            error.set_error();
            py::error_already_set raised;
            errors[k] = raised.value();
        } catch (std::bad_alloc&) {
            errors[k] = py::module_::import("builtins").attr("MemoryError")();
        }
    }
    std::vector<double*> x(count), ll(count), lu(count);
    std::vector<const double*> H(count), f(count), l(count), u(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (!ready[k]) continue;
        x[k] = prepared[k].x.mutable_data();
        ll[k] = prepared[k].lambda_lower.mutable_data();
        lu[k] = prepared[k].lambda_upper.mutable_data();
        H[k] = prepared[k].H.data();
        f[k] = prepared[k].f.data();
        l[k] = prepared[k].lower.data();
        u[k] = prepared[k].upper.data();
    }
    {
        py::gil_scoped_release release;
        const BlasThreads blas = blas_threads();
        const int blas_before = blas.get != nullptr ? blas.get() : 0;
        if (blas.set != nullptr) blas.set(1);
        std::atomic<std::size_t> next{0};
        // Nothing may leave a worker by an exception: a refusal's message is
        // the only allocation, and where even that fails the problem is
        // reported out of memory.
        const auto work = [&]() {
            for (std::size_t k = next++; k < count; k = next++) {
                if (!ready[k]) continue;
                try {
                    outcomes[k] = check_and_solve(prepared[k], x[k], ll[k], lu[k], H[k], f[k], l[k], u[k]);
                } catch (...) {
                    outcomes[k].kind = Outcome::kMemoryError;
                }
            }
        };
        std::vector<std::thread> pool;
        const std::size_t extra = workers > 1 ? std::min<std::size_t>(workers - 1, count) : 0;
        // A thread the system refuses leaves its share to the others.
        try {
            for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
        }
        work();
        for (std::thread& thread : pool) thread.join();
        if (blas.set != nullptr) blas.set(blas_before);
    }
    py::list results;
    const py::object builtins = py::module_::import("builtins");
    for (std::size_t k = 0; k < count; ++k) {
        if (!ready[k]) {
            results.append(errors[k]);
        } else if (outcomes[k].kind == Outcome::kValueError) {
            results.append(builtins.attr("ValueError")(outcomes[k].message));
        } else if (outcomes[k].kind == Outcome::kMemoryError) {
            results.append(builtins.attr("MemoryError")("the solver's workspace could not be allocated"));
        } else {
            results.append(result_tuple(prepared[k], outcomes[k]));
        }
    }
    return results;
}

// H = A'A (dsyrk: one triangle, half the multiply-adds of a general product,
// then mirrored) and f = -A'b (dgemv), for the least-squares front end.
py::tuple normal_equations(const py::object& A_in, const py::object& b_in) {
    if (py::hasattr(A_in, "toarray") && py::hasattr(A_in, "nnz")) {
        throw py::type_error("A is a sparse matrix; kelpie solves dense problems: pass A.toarray()");
    }
    py::array A_raw = real_array(A_in, "A");
    if (A_raw.ndim() != 2) throw py::value_error("A must be a matrix, not of shape " + shape_text(A_raw));
    const py::ssize_t m = A_raw.shape(0), n = A_raw.shape(1);
    if (m > std::numeric_limits<int>::max() || n > std::numeric_limits<int>::max()) {
        throw py::value_error("A is too large for the BLAS's integers");
    }
    // A C-ordered A is A' in column order: H = (A')(A')' with 'N', else A'A with 'T'.
    const bool rows_in_order = (A_raw.flags() & py::array::c_style) != 0;
    Doubles A = rows_in_order ? Doubles(py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(A_raw))
                              : Doubles(py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(A_raw));
    Doubles b = vector_of(b_in, m, "b", false);
    if (!finite(A.data(), static_cast<std::size_t>(m) * static_cast<std::size_t>(n))) {
        throw py::value_error("A must not contain NaN or infinity");
    }
    if (!finite(b.data(), static_cast<std::size_t>(m))) throw py::value_error("b must not contain NaN or infinity");
    py::array_t<double, py::array::f_style> H({n, n});
    py::array_t<double> f(n);
    {
        py::gil_scoped_release release;
        const kelpie::blas_int nn = static_cast<kelpie::blas_int>(n), mm = static_cast<kelpie::blas_int>(m);
        const kelpie::blas_int one = 1;
        const double alpha = 1.0, beta = 0.0, minus_one = -1.0;
        double* h = H.mutable_data();
        if (n > 0) {
            if (m > 0) {
                KELPIE_BLAS(dsyrk)("L", rows_in_order ? "N" : "T", &nn, &mm, &alpha, A.data(), rows_in_order ? &nn : &mm,
                                   &beta, h, &nn);
                KELPIE_BLAS(dgemv)(rows_in_order ? "N" : "T", rows_in_order ? &nn : &mm, rows_in_order ? &mm : &nn,
                                   &minus_one, A.data(), rows_in_order ? &nn : &mm, b.data(), &one, &beta,
                                   f.mutable_data(), &one);
            } else {
                std::fill(h, h + n * n, 0.0);
                std::fill(f.mutable_data(), f.mutable_data() + n, 0.0);
            }
            // The upper triangle from the lower, in tiles that stay in cache.
            constexpr py::ssize_t kTile = 64;
            for (py::ssize_t j0 = 0; j0 < n; j0 += kTile) {
                for (py::ssize_t i0 = j0; i0 < n; i0 += kTile) {
                    for (py::ssize_t i = i0; i < std::min(i0 + kTile, n); ++i) {
                        for (py::ssize_t j = j0; j < std::min({j0 + kTile, n, i}); ++j) h[j + i * n] = h[i + j * n];
                    }
                }
            }
        }
    }
    return py::make_tuple(H, f);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "kelpie's compiled core: solve_box_qp for numpy arrays.";
    m.def("solve_batch", &solve_batch, py::arg("problems"), py::arg("workers"),
          "Solves (H, f, lower, upper, x0, method, max_newton_steps) tuples on `workers` threads with the BLAS "
          "on one thread; returns "
          "each problem's result tuple or the exception it raised, in input order.");
    m.def("solve", &solve, py::arg("H"), py::arg("f"), py::arg("lower"), py::arg("upper"), py::arg("x0"),
          py::arg("method"), py::arg("max_newton_steps"),
          "Checks and converts the arguments, solves, and returns (x, status, lambda_lower, lambda_upper, "
          "objective, info).");
    m.def("normal_equations", &normal_equations, py::arg("A"), py::arg("b"),
          "H = A'A (dsyrk) and f = -A'b (dgemv), as (H, f).");
    m.attr("version") = kelpie_version();
    m.attr("CONVERGED") = static_cast<int>(KELPIE_CONVERGED);
    m.attr("ITERATION_LIMIT") = static_cast<int>(KELPIE_ITERATION_LIMIT);
    m.attr("OUT_OF_MEMORY") = static_cast<int>(KELPIE_OUT_OF_MEMORY);
    m.attr("INFEASIBLE") = static_cast<int>(KELPIE_INFEASIBLE);
    m.attr("UNBOUNDED") = static_cast<int>(KELPIE_UNBOUNDED);
}
