#ifndef SPINDREL_EQUALAREAPARAMETRICMESHNEWTONITERATOR_H
#define SPINDREL_EQUALAREAPARAMETRICMESHNEWTONITERATOR_H

// Equal-area map of a closed quadrilateral surface net onto the unit sphere.
//
// The optimiser moves the net's vertices on the sphere so that every quad covers the spherical
// area 4π/F (equalities, one per quad but the last) while no quad folds over (inequalities: the
// orientation determinant at every quad corner stays non-negative), and among such maps prefers
// short edges (goal: Σ over net edges of 1 - xᵢ·xⱼ). Each call of iterate() makes one constrained
// Newton step: restoration towards the equalities, projection of the goal's gradient, a conjugate
// search direction, a line search on an augmented Lagrangian and changes of the active set of
// inequalities with hysteresis. Progress goes to standard output, one line per step.
//
// Positions are 3·V doubles, vertex after vertex. Constraint rows: q = 0..F-2 the equality of quad
// q (area - 4π/F), then the active inequalities in ascending order; inequality p = 4·quad + corner.
//
// Folds and stalls. An inactive inequality may fall to -ε, and ε only falls to twice the deepest
// such value of the last trial. ε starts at 0.01, more than a whole corner determinant of a fine
// net (about 4π/F), so a fold present from the first steps keeps ε above it for good and is never
// activated: on long, bent, hollow or post-processed objects the iteration settles on a folded
// map. So a step that ends with inactive inequalities below -fold_tolerance activates them
// (activate_folds) and returns 1000, like a step with an inactivation, when the error measure has
// fallen to 1e-6 (settled), or to 1e-4 while ε is still held above its floor, or when the
// iteration stalls. Runs that never keep a fold step exactly as before.
// The forward-difference Jacobian divides the rounding error of the quad areas (about 1e-13, from
// the cancellation in the corner cosines) by the difference step 3e-7; on such objects the
// multipliers are large enough that this noise keeps the projected gradient near 2e-4 and the
// error measure near 1e-7, where the line search finds no more descent and its step length
// collapses. When the iteration has not converged 40 steps after settling (or after the last
// remedy), it enlarges the difference step tenfold, at most twice (3e-7 to 3e-5: the Jacobian's
// truncation error stays near 1e-3 of its entries, harmless to the restoration), and restarts
// the line search's step length.

#include "EqualAreaParametricMeshParameter.h"
#include "EqualAreaParametricMeshSparseMatrix.h"
#include "SurfaceNet.h"

#include <vector>

class EqualAreaParametricMeshNewtonIterator
{
public:
  // Start positions computed from the net (start_values).
  EqualAreaParametricMeshNewtonIterator(const IteratorSurfaceNet& net, const EqualAreaParametricMeshParameter& parameters);
  // Start positions given: 3·V doubles, used as they are.
  EqualAreaParametricMeshNewtonIterator(const IteratorSurfaceNet& net, const EqualAreaParametricMeshParameter& parameters,
                                        const double* startPositions);
  ~EqualAreaParametricMeshNewtonIterator() = default;
  EqualAreaParametricMeshNewtonIterator(const EqualAreaParametricMeshNewtonIterator&) = delete;
  EqualAreaParametricMeshNewtonIterator& operator=(const EqualAreaParametricMeshNewtonIterator&) = delete;

  // One step; returns the error measure (1000 after a step that made an inequality inactive or
  // activated folds).
  double iterate();
  // Copies the current 3·V positions into x.
  void get_solution(double* x) const;
  // Copies all values of a record into the optimiser's own record.
  void set_parameters(const EqualAreaParametricMeshParameter& parameters);

  // ---- constraint system -------------------------------------------------------------------
  // For every quad q (all F): c[q] = area - 4π/F and d[4q..4q+3] = its corner determinants.
  // Returns F.
  static int constraints(const IteratorSurfaceNet& net, const double* x, double* c, double* d);
  // The determinant of inequality p (corner p mod 4 of quad p div 4) at positions x.
  static double one_inequality(const IteratorSurfaceNet& net, const double* x, int p);
  // Spherical area of the quad with the given vertex numbers (unit positions in x), in
  // [-π/2, π/2); writes its four corner determinants to d.
  static double spher_area4(const double* x, const int* quad, double* d);

  // Goal at the trial positions; gradient (projected on the tangent planes) at the current ones.
  double goal_func() const;
  void calc_gradient();
  // Goal of positions z: Σ over net edges of 1 - zᵢ·zⱼ.
  static double goal(const IteratorSurfaceNet& net, const double* z);
  // Projected goal gradient at positions x into g.
  static void gradient(const IteratorSurfaceNet& net, const double* x, double* g);

  // Fills the values of A at the current positions by forward differences along the sphere
  // (pattern from from_net and invTables; c must hold the constraint values at x).
  void jacobian(EqualAreaParametricMeshSparseMatrix& A);

  // ---- start values --------------------------------------------------------------------------
  // Latitude and longitude from two discrete Laplace problems with the poles fixed (vertex 0 north,
  // vertex V-1 south); writes 3·V positions. Throws std::runtime_error when the net has fewer than
  // three vertices or the date line cannot be walked from pole to pole.
  static void start_values(const IteratorSurfaceNet& net, double* x);
  // Graph Laplacian over the unknowns (vertex i -> unknown i-1, poles excluded): diagonal first
  // (face-neighbour count), then -1 per face neighbour that is not a pole, in slot order.
  static void generate_matrix(const IteratorSurfaceNet& net, CompRows& m);
  static void set_lati_rhs(const IteratorSurfaceNet& net, double* b);
  static void modify_matrix(const IteratorSurfaceNet& net, CompRows& m);
  // Date line from vertex 1 to the south pole climbing in latitude (latitude of the unknowns in
  // lat); fills b.
  static void set_longi_rhs(const IteratorSurfaceNet& net, const double* lat, double* b);
  // Slot two on from slot i in a cycle of count slots.
  static int cycle2(int i, int count) { return (i + 2) % count; }

  // ---- elimination order of the linear systems ------------------------------------------------
  // The rows of A·Aᵀ are eliminated in an order fixed for the whole run, so that a change of the
  // active set needs no new ordering: the equality rows in a nested-dissection order of the quads
  // (quads joined when they share a vertex, as their rows are in A·Aᵀ), computed once; an active
  // inequality row right before the row of its quad (its entries are a part of that row's, so it
  // adds almost no fill), the inequality rows of the last quad, which has no equality row, at the
  // end. quad_order returns the quads 0..F-2 in the order of elimination (empty when the graph
  // partitioner fails: the solver then orders each pattern itself); row_order the order of the
  // rows for the given active list.
  static std::vector<int> quad_order(const IteratorSurfaceNet& net);
  static std::vector<int> row_order(const std::vector<int>& quadOrder, int quads, const std::vector<int>& activeList);

  // ---- active set ----------------------------------------------------------------------------
  // Activation and inactivation requests with the hysteresis of the levels; return true when the
  // inequality entered (activate) or left (inactivate) the active set. A request for -1 does
  // nothing. A newly active row of c takes the inequality's value at the trial positions.
  bool activate(int p, const char* name);
  bool inactivate(int p);
  // Activates at once, without the hysteresis (level 6, like an initially active one), inactive
  // inequalities whose value at the current positions is below the bound: the deepest first, at
  // most one corner per quad and per vertex. Their rows then hold the determinant minus a margin
  // of 0.1·4π/F, which keeps the corner open instead of letting it close to a straight angle
  // (where an edge can collapse and the rows of its two quads become dependent). Restarts the
  // conjugate search direction. Returns how many were activated.
  int activate_folds(double below);

  // ---- folds -------------------------------------------------------------------------------------
  // A quad corner is folded when its determinant lies below -fold_tolerance(F), a small share of
  // the target quad area 4π/F. count_folds returns the number of folded corners of positions x
  // (a non-finite determinant counts as folded) and the smallest determinant in deepest.
  static double fold_tolerance(int quads);
  static int count_folds(const IteratorSurfaceNet& net, const double* x, double* deepest = nullptr);

  // ---- small vector helpers ------------------------------------------------------------------
  static void normalize(int count, int dim, double* v);
  static void spher_step(double t, const double* x, const double* dir, int n, double* out);
  static double det3(const double* a, const double* b, const double* c)
  {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  static double dotproduct3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  static double sqr(double t) { return t * t; }
  static void copy_vector(double* dst, const double* src, int n);

  // ---- state, read only ------------------------------------------------------------------------
  const std::vector<int>& activeList() const { return m_Active; }
  int level(int p) const { return m_Level[static_cast<std::size_t>(p)]; }
  double epsilon() const { return m_Epsilon; }
  double penaltyWeight() const { return m_W; }
  double stepLength() const { return m_StepLength; }
  int iterationCount() const { return m_Iteration; }
  // Constraint values at the current positions (equalities, then active inequalities).
  const std::vector<double>& constraintValues() const { return m_C; }
  const std::vector<double>& positions() const { return m_X; }
  // Inequality values of the last trial evaluation.
  const std::vector<double>& inequalityValues() const { return m_Ineq; }
  const EqualAreaParametricMeshParameter& parameters() const { return m_Par; }
  // Conjugate-gradient iterations of the last solve; solves and their iterations since construction.
  int lastSolveIterations() const { return m_LastSolveIterations; }
  long solveCount() const { return m_SolveCount; }
  long solveIterationTotal() const { return m_SolveIterationTotal; }
  // Inequalities activated as folds so far; the step where the measure first fell to 1e-6 (-1: not yet).
  int foldActivations() const { return m_FoldActivations; }
  int settledAt() const { return m_SettledAt; }

private:
  void init(const double* startPositions);
  int rowCount() const { return m_NEq + static_cast<int>(m_Active.size()); }
  // Row value of active inequality p at the last trial evaluation.
  double activeValue(int p) const { return m_Ineq[static_cast<std::size_t>(p)] - m_Margin[static_cast<std::size_t>(p)]; }
  void ensureRowStorage();
  // Trial positions x + t·direction; returns the invalidating inequality or -1 (then
  // m_TrialError holds the constraint error).
  int step_and_check(double t);
  int check_constraints();
  // Augmented Lagrangian at the trial positions of the last step_and_check; false when invalid.
  bool aug_lagrangian(double t, double& value, double& error, int& invalid);
  void solveSystem(const double* rhs, double* out);
  double line_search(bool& changed);

  const IteratorSurfaceNet& m_Net;
  EqualAreaParametricMeshParameter m_Par;
  int m_V = 0;
  int m_F = 0;
  int m_NEq = 0;

  double m_Epsilon = 0.0;
  double m_MinInactive = 1.0;
  double m_W = 1.0;
  double m_StepLength = 1.0;
  double m_TrialError = 0.0;
  double m_PenaltySum = 0.0;

  std::vector<double> m_X, m_Trial, m_NewtonDir, m_G, m_ATLambda, m_PrevProj, m_SearchDir;
  const double* m_StepDir = nullptr;
  std::vector<double> m_C, m_CTrial, m_Y, m_Lambda, m_AG;
  std::vector<double> m_Ineq;
  std::vector<int> m_Active;
  std::vector<unsigned char> m_Level;
  // Per inequality: the margin its row keeps (0, or a share of 4π/F once it was activated as a fold).
  std::vector<double> m_Margin;

  int m_Iteration = 0;
  int m_ValidPattern = -1;
  int m_LastSolveIterations = 0;
  long m_SolveCount = 0;
  long m_SolveIterationTotal = 0;
  bool m_FirstStep = true;
  int m_SettledAt = -1;
  int m_StallClock = -1;
  int m_FoldActivations = 0;
  int m_StepEnlargements = 0;

  std::vector<int> m_QuadOrder;

  EqualAreaParametricMeshSparseMatrix m_A;
  EqualAreaParametricMeshSparseMatrix m_AAT;
};

#endif
