# The compiled core's interface, for type checkers; kelpie's functions are
# the documented API.
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

_Solved = Tuple[np.ndarray, int, np.ndarray, np.ndarray, float, Dict[str, Any]]

version: str
CONVERGED: int
ITERATION_LIMIT: int
OUT_OF_MEMORY: int
INFEASIBLE: int
UNBOUNDED: int

def solve(H: ArrayLike, f: ArrayLike, lower: Optional[ArrayLike], upper: Optional[ArrayLike],
          x0: Optional[ArrayLike], method: str, max_newton_steps: int) -> _Solved: ...
def solve_batch(problems: List[tuple], workers: int) -> List[Union[_Solved, Exception]]: ...
def normal_equations(A: ArrayLike, b: ArrayLike) -> Tuple[np.ndarray, np.ndarray]: ...
