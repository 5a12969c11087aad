// A C++ program built against an installed kelpie: options and info through
// the C interface, arrays from the standard library.
#include <kelpie/box_qp.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

int main() {
    // Non-negative least squares with A = [1 2 0; 0 1 1; 1 0 1; 2 1 1], b = (4, -1, 1, 3).
    const std::vector<double> H = {6, 4, 3, 4, 6, 2, 3, 2, 3};
    const std::vector<double> f = {-11, -10, -3};
    const std::vector<double> lower(3, 0.0), upper(3, std::numeric_limits<double>::infinity());
    std::vector<double> x(3, 0.0), lambda_lower(3, 0.0), lambda_upper(3, 0.0);
    kelpie_options options = KELPIE_OPTIONS_INIT;
    options.method = KELPIE_METHOD_ACCELERATED;
    kelpie_info info = KELPIE_INFO_INIT;
    const int result = solve_box_qp_with_options(3, H.data(), f.data(), lower.data(), upper.data(), x.data(),
                                                 lambda_lower.data(), lambda_upper.data(), &options, &info);
    // Every multiplier balances its gradient entry: g - lambda_lower + lambda_upper = 0.
    for (int i = 0; i < 3; ++i) {
        double g = f[i];
        for (int j = 0; j < 3; ++j) g += H[i + 3 * j] * x[j];
        if (std::fabs(g - lambda_lower[i] + lambda_upper[i]) > 1e-9 || x[i] < 0) {
            std::printf("not a solution at %d: x %g, g %g\n", i, x[i], g);
            return 1;
        }
    }
    std::printf("kelpie %s from C++: result %d, %s, objective %.6f\n", kelpie_version(), result, info.message,
                info.objective);
    return result == KELPIE_CONVERGED && info.first_order_residual <= 1e-9 ? 0 : 1;
}
