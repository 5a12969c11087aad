/* A C program built against an installed kelpie: the header's version is the
 * library's, and a bounded least-squares problem is solved. */
#include <kelpie/box_qp.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#define TEXT(value) #value
#define VERSION_TEXT(a, b, c) TEXT(a) "." TEXT(b) "." TEXT(c)

int main(void) {
    const char* header = VERSION_TEXT(KELPIE_VERSION_MAJOR, KELPIE_VERSION_MINOR, KELPIE_VERSION_PATCH);
    if (strcmp(header, kelpie_version()) != 0) {
        printf("header version %s, library version %s\n", header, kelpie_version());
        return 1;
    }
    /* H = A'A, f = -A'b; the solution on 0 <= x <= (1, 1, Inf) is (1, 1, 0). */
    const double H[9] = {6, 4, 3, 4, 6, 2, 3, 2, 3};
    const double f[3] = {-11, -10, -3};
    const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, INFINITY};
    double x[3] = {0, 0, 0}, lambda_lower[3] = {0, 0, 0}, lambda_upper[3] = {0, 0, 0};
    const int result = solve_box_qp(3, H, f, lower, upper, x, lambda_lower, lambda_upper);
    const double expected[3] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        if (fabs(x[i] - expected[i]) > 1e-12) {
            printf("x[%d] = %.17g, expected %g\n", i, x[i], expected[i]);
            return 1;
        }
    }
    printf("kelpie %s from C: result %d\n", kelpie_version(), result);
    return result == KELPIE_CONVERGED ? 0 : 1;
}
