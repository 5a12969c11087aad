// Every tolerance and limit of the method, each with the reason for its value.
#ifndef KELPIE_TOLERANCES_H
#define KELPIE_TOLERANCES_H

namespace kelpie {

// The optimality test behind result 0.
// A point whose first-order residual is at most this is a solution. An entry
// of a gradient from scratch carries rounding of about n * 1e-16 of its terms,
// so sound answers, even of problems with a condition number of 1e12, sit far
// below it; a stop short of the solution (a free gradient entry of 1e-6 of its
// terms, say) sits far above.
constexpr double kOptimalityTolerance = 1e-9;

// The factor.
// A pivot is accepted only when it exceeds this fraction of |H(i,i)|: a
// smaller one means column i is, to working accuracy, a combination of the
// columns already in the factor (or the block is not positive definite), and
// dividing by it would fill L, D and the Newton direction with noise or Inf.
constexpr double kPivotTolerance = 1e-10;

// The Newton step.
// Stands for an infinite end of the interval of feasible step lengths: finite,
// so that the interval's arithmetic stays exact, and beyond any step a finite
// problem can take.
constexpr double kInfiniteStep = 1e300;
// A slope smaller than this fraction of the sum of its terms' magnitudes is
// rounding noise (a few units of 1e-16 per term) and is taken as 0.
constexpr double kSlopeCancellation = 1e-13;
// Along the direction d of a dependent variable, d'Hd is zero only to within
// the pivot tolerance eps, so a problem that is bounded along d (f in the
// range of H) still shows a slope of up to about sqrt(eps) times the size of
// the terms that make up g . d (for H = A'A: |g . d| <= |Ax - b| |A d|). Only
// a slope above that is evidence that the objective falls without limit.
constexpr double kDependentSlopeCancellation = 1e-5;  // the square root of kPivotTolerance

// The main loop.
// A sweep may make at most this many visits per variable: a non-symmetric H
// can make it cycle forever, and the solve then ends with 99. A symmetric H
// only on a nearly singular block, whose coordinates can bounce between
// their bounds for long; there the sweep ends where it got to (every visit
// lowered q) and the pass goes on.
constexpr long long kMaxSweepVisitsPerVariable = 100;
// Starting value of the best doubled objective, and the size beyond which an
// objective cannot measure a decrease: finite, so that a pass value of +Inf
// never counts as a decrease.
constexpr double kInitialBestValue = 1e300;
// Full sweeps in a row with an unchanged free count that end a run of the
// loop: the free set has settled, and Newton steps no longer change it.
constexpr int kStallSweeps = 4;
// A decrease above this fraction of the size of the objective's terms is real
// progress, not rounding (which is a few units of 1e-16 per term).
constexpr double kSignificantDecrease = 1e-12;
// A run of the main loop goes on from a stop that fails the optimality test
// this many times before it hands over to the proximal steps: enough for a
// stop that came a pass too early, few enough that a stuck loop costs little.
constexpr int kMaxResumes = 3;
// Newton phases in a row whose free block the factor cannot take whole before
// the described method's main loop hands the problem to proximal steps. A block that is nearly
// singular only on the way (an ill-conditioned problem whose free set passes
// through a bad block, a least-squares problem whose free set is briefly
// wider than its rank) changes within a phase or two; one that stays
// singular is the problem's own. The same patience as the stall rule's.
constexpr int kSingularPhasesBeforeLeaving = kStallSweeps;

// The accelerated method.
// Newton steps in a row that end on a bound before the accelerated method
// follows them along the projected path: before that, projected steps tend to
// fix variables the next sweep frees again.
constexpr int kCutStepsBeforeProjecting = 2;
// Armijo's constant: a point on the path is taken when the objective falls by
// at least this share of what the slope promises for the move to it.
constexpr double kSufficientDecrease = 1e-4;
// How many times as fast a factor built anew does its multiply-adds as the
// modifications of members leaving or entering do theirs: a build works on
// blocks of columns (LAPACK's dpotrf, or eight additions sharing one pass
// over L) and reuses each entry of L it loads, while a modification is a
// rank-one pass that loads each entry for two operations. The factor is
// rebuilt when that costs less than the modifications, and the rule is flat
// near its break-even: a ratio a few times off changes the choice only where
// the two costs are close (the measured rates are in bench/README.md).
constexpr double kBatchedBuildSpeedup = 5.0;
// Free sets below this many variables are left to the additions when the
// factor is built anew: a blocked factorization needs blocks of a few dozen
// columns, and several of them, before it runs faster than the additions, and
// below that the change of builder only changes the rounding.
constexpr int kSmallestBlockBuild = 300;
// Halvings of t tried before the search gives up: 2^-30 of a Newton step is
// below anything that fixes a bound usefully.
constexpr int kMaxHalvings = 30;

// Proximal point steps.
// rho as a fraction of the largest entry of H in size: large enough that
// pivots of about rho stand far above the rounding of the factor's
// eliminations (about 1e-16 of H's entries times the growth of a few
// eliminations), small enough that the steps contract fast.
constexpr double kProximalWeight = 1e-6;
// The accelerated method's first proximal step at kProximalWeight, where
// block exchanges do not solve it, may take n / kFirstStepNewtonShare Newton
// steps of the main loop, a twentieth of the 2n a run may take. A step that
// needs more is solving nearly the whole problem on blocks with a condition
// number of about 1 / kProximalWeight: the steps then start over from the
// point reached with kFirstAcceleratedWeight of H's largest entry, whose
// blocks have a condition number of about 1e4, and lower the weight by
// kWeightContinuation per step down to kProximalWeight, each step starting
// near the solution of the next (a decreasing sequence of weights converges
// as a fixed one does).
constexpr int kFirstStepNewtonShare = 20;
constexpr double kFirstAcceleratedWeight = 1e-4;
constexpr double kWeightContinuation = 0.1;
// Below this many variables a pass of the main loop costs microseconds, so
// even a long first step is cheap, while each larger weight adds a factor
// built anew: the continuation is kept for problems where passes cost more
// than factors of the free block.
constexpr int kSmallestContinuation = 300;
// A step that leaves more than this share of the residual contracts slowly;
// rho then shrinks by kWeightReduction, down to kSmallestWeight of H's
// largest entry (where its pivots still stand above the factor's rounding).
constexpr double kSlowContraction = 0.5;
constexpr double kWeightReduction = 1e-2;
constexpr double kSmallestWeight = 1e-12;
// A residual at which a gradient from scratch shows mostly its own rounding
// (entries carry about sqrt(n) * 1e-16 of their terms, and more): below it a
// step that contracts little is no sign of eigenvalues below rho.
constexpr double kRoundingResidual = 1e-12;
// Steps before the refinement gives up with the iteration-limit code.
constexpr int kMaxProximalSteps = 200;
// Residual at which the steps stop: the rounding of a gradient from scratch.
constexpr double kRefinementTarget = 1e-15;
// The residual each step's solve aims for. Its stop rules see the objective,
// which changes with the square of a gradient error over a curvature as
// small as rho: they can end with a residual near sqrt(1e-16 rho / |H|), far
// above the rounding of the gradient; the loop then goes on from there.
constexpr double kStepTolerance = 1e-14;
// Steps that may pass without halving the residual once it passes the test.
constexpr int kPatience = 5;
// Newton points in one attempt by exchanges (block_exchange.cpp). Each costs
// a factor of the free block, built anew or modified; an interior point
// method solves the whole problem in 15 to 25 factors of all of H, so an
// attempt that needs more than this has lost its reason to be tried, and the
// main loop takes over.
constexpr int kMaxExchanges = 25;
// Exchanges of whole sets allowed after one that did not lower the fewest
// wrong-sided variables seen, before single exchanges take over: the value
// Judice and Pires (1994) use; a count that rises for a step and then falls
// to a new low needs no single exchange.
constexpr int kBackupTrials = 3;
// Newton phases of the main loop before the accelerated method tries the
// exchanges: a well-conditioned problem, or one that starts near its
// solution, is solved in a few phases, each a modification of the factor,
// cheaper than the full factors the exchanges begin with; one still running
// after this many changes its free set slowly, a variable or a few per
// phase, which is where exchanges of whole sets pay.
constexpr int kPhasesBeforeExchanges = 10;
// The interior point method (interior_point.cpp). Its iterations: well past
// the 10 to 30 its convergence usually takes, so that only a run that has
// stopped converging ends here.
constexpr int kMaxInteriorIterations = 60;
// Each step goes this part of the way to the nearest slack or multiplier
// that would reach zero: the usual choice, which keeps the iterates off the
// boundary while giving up at most 1% of each step.
constexpr double kFractionToBoundary = 0.99;
// The regularisation delta of its system, relative to H's largest diagonal
// entry: first at the rounding of a sum of n products, then a hundred times
// larger while the factorization fails, up to a point where the step is no
// longer the Newton step of the problem (and q is taken as not convex).
constexpr double kInteriorRegularisation = 1e-14;
constexpr double kRegularisationGrowth = 100.0;
constexpr double kLargestRegularisation = 1e-6;
// The fall of mu after which the interior point method hands its iterate to
// the main loop: the accuracy to which interior point solvers are usually
// run, where the iterate lies in the solution's neighbourhood and the main
// loop ends in a few phases. Reaching the guess of every active bound would
// need mu near the square of the smallest active multiplier, a dozen more
// factors of the whole matrix on problems whose multipliers are tiny.
constexpr double kHandOverGap = 1e-8;
// Where the matrix is factored as a band, an iteration costs about what a
// pass of the main loop does (a product with H), and the method goes on while
// mu falls, down to the rounding of its first value: the guesses of bounds
// with tiny multipliers settle only there.
constexpr double kBandHandOverGap = 1e-16;
// Steps of iterative refinement after a band crossover's Newton step, each
// from a gradient afresh (about a product with the band and a band solve).
// Each shrinks the error by about the condition number times the unit
// roundoff, 1e-5 or less on bands of condition 1e11, so three reach the
// rounding of the gradient from a first solve that carries the whole
// condition number; they stop earlier where a correction no longer halves.
constexpr int kBandRefinements = 3;
// Newton points of a crossover's exchanges: a right guess needs one, a guess
// that is nearly right one or two more; a wrong one waits for the next
// iteration's guess rather than the exchanges' own search.
constexpr int kCrossoverExchanges = 3;
// A guess whose crossover failed is tried again once mu has fallen this much
// since: the crossover starts from the iterate (its free values, and the
// gradient that decides which held variables the exchanges release), which
// is accurate to about mu, so a try at the same guess meets a start two
// digits nearer the solution, and a failed guess costs a factor of the free
// block at most every second iteration or so rather than at each.
constexpr double kCrossoverRetryFall = 1e-2;
// The interior point method factors its matrix as a band (LAPACK's band
// Cholesky factorization) where H has no entry more than n / kBandShare
// from the diagonal: the band's factor then costs about
// n kd^2 multiply-adds against n^3 / 3 for the whole matrix, under a fifth
// of it, so even at the band routine's lower rate it is the cheaper one.
constexpr int kBandShare = 4;
// A curvature below this fraction of the size of its terms is rounding.
constexpr double kNullCurvature = 1e-12;
// A rise of the doubled objective beyond this fraction of the size of its
// terms is not rounding.
constexpr double kObjectiveRounding = 1e-12;

}  // namespace kelpie

#endif
