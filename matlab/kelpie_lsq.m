function varargout = kelpie_lsq(A, b, l, u, x0, options)
%KELPIE_LSQ  Bounded linear least squares with KELPIE.
%   X = KELPIE_LSQ(A, B, L, U) minimises norm(A*X - B) subject to L <= X <= U,
%   for a dense real A (m-by-n) and a column B of m values. L and U are as
%   for KELPIE: columns of n values with -Inf and Inf for no bound, or []
%   to leave a side unbounded (L = zeros(n, 1), U = [] is non-negative least
%   squares, as LSQNONNEG). A may be wider than tall (more unknowns than
%   equations): the problem is then semidefinite, which KELPIE solves.
%
%   X = KELPIE_LSQ(A, B, L, U, X0) starts from X0; KELPIE_LSQ(A, B, L, U,
%   X0, OPTIONS) passes OPTIONS (Method, MaxNewtonSteps) as KELPIE does.
%
%   [X, EXITFLAG, LAMBDA, RESNORM, INFO] = KELPIE_LSQ(...) also returns
%   KELPIE's exit flag (0: X is a solution), the multipliers of the bounds
%   for the gradient A'*(A*X - B), the squared residual norm(A*X - B)^2 (as
%   LSQNONNEG's RESNORM), and KELPIE's INFO struct.
%
%   The problem solved is KELPIE(A'*A, -A'*B, L, U, [], X0, OPTIONS); A'*A
%   is formed by the symmetric product that Octave and MATLAB choose for
%   it (half the work of a general product). Bad input prints one
%   "ERROR: ..." message and returns empty outputs, as KELPIE does.
%
%   Example:
%      A = [1 2 0; 0 1 1; 1 0 1; 2 1 1];  b = [4; -1; 1; 3];
%      [x, exitflag, lambda, resnorm] = kelpie_lsq(A, b, zeros(3, 1), [])
%
%   See also KELPIE, LSQNONNEG.
  varargout = cell(1, max(nargout, 1));
  [varargout{:}] = deal([]);
  if nargin < 4
    fprintf('\nERROR: There must be at least four inputs.\n\n');
    return;
  end
  if nargout > 5
    fprintf('\nERROR: There must be at most five outputs.\n\n');
    return;
  end
  if ~isnumeric(A) || ~isreal(A) || ~isa(A, 'double') || issparse(A) || ndims(A) ~= 2
    fprintf('\nERROR: The A matrix must be a dense real double matrix.\n\n');
    return;
  end
  if ~isnumeric(b) || ~isreal(b) || ~isa(b, 'double') || issparse(b) || ~iscolumn(b) || size(b, 1) ~= size(A, 1)
    fprintf('\nERROR: The b vector must be a dense real double column of %d entries.\n\n', size(A, 1));
    return;
  end
  if ~all(isfinite(A(:))) || ~all(isfinite(b))
    fprintf('\nERROR: A and b must not contain NaN or Inf.\n\n');
    return;
  end
  if nargin < 5, x0 = []; end
  if nargin < 6, options = []; end
  H = A' * A;
  f = -(A' * b);
  solved = cell(1, 4);
  if isempty(x0)
    [solved{:}] = kelpie(H, f, l, u, [], [], options);
  else
    [solved{:}] = kelpie(H, f, l, u, [], x0, options);
  end
  if isempty(solved{1}) && size(A, 2) > 0
    return;  % refused: kelpie printed why
  end
  outputs = {solved{1}, solved{2}, solved{3}, sum((A * solved{1} - b) .^ 2), solved{4}};
  varargout = outputs(1:max(nargout, 1));
end

%!test
%! % Non-negative least squares agrees with lsqnonneg, tall and square.
%! randn('seed', 11);
%! for shape = [30 10; 25 25]'
%!   A = randn(shape(1), shape(2));  b = randn(shape(1), 1);
%!   [x, flag, lambda, resnorm] = kelpie_lsq(A, b, zeros(shape(2), 1), []);
%!   [reference, reference_resnorm] = lsqnonneg(A, b);
%!   assert (flag, 0);
%!   assert (x, reference, 1e-9);
%!   assert (resnorm, reference_resnorm, 1e-9 * max(1, reference_resnorm));
%!   g = A' * (A * x - b);
%!   assert (g - lambda.lowerbound + lambda.upperbound, zeros(shape(2), 1), 1e-9);
%! end

%!test
%! % Wider than tall with two-sided bounds: a first-order point whose residual
%! % is no larger than that of the clipped minimum-norm least-squares point.
%! randn('seed', 12);
%! A = randn(8, 20);  b = randn(8, 1);  l = -ones(20, 1);  u = ones(20, 1);
%! [x, flag, lambda, resnorm, info] = kelpie_lsq(A, b, l, u, [], struct('Method', 'accelerated'));
%! assert (flag, 0);
%! assert (all(x >= l & x <= u));
%! assert (info.firstOrderOptimality <= 1e-9);
%! assert (resnorm <= sum((A * min(max(pinv(A) * b, l), u) - b) .^ 2) + 1e-12);

%!test
%! % Bad input: one message, empty outputs.
%! text = evalc ('[x, flag] = kelpie_lsq (ones (3, 2), ones (2, 1), [], []);');
%! assert (text, sprintf ('\nERROR: The b vector must be a dense real double column of 3 entries.\n\n'));
%! assert (isempty (x) && isempty (flag));
%! text = evalc ('x = kelpie_lsq (ones (3, 2) * i, ones (3, 1), [], []);');
%! assert (strncmp (text, sprintf ('\nERROR: The A matrix'), 14) && isempty (x));
%! text = evalc ('x = kelpie_lsq (ones (3, 2), ones (3, 1), [1; 1], [0; 0]);');
%! assert (text, sprintf ('\nERROR: The l vector must not exceed u (entry 1).\n\n'));
