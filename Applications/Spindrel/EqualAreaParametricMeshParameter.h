#ifndef SPINDREL_EQUALAREAPARAMETRICMESHPARAMETER_H
#define SPINDREL_EQUALAREAPARAMETRICMESHPARAMETER_H

// Settings of the equal-area Newton iteration. A default-constructed record holds the values the
// parametric mesh source uses.
struct EqualAreaParametricMeshParameter
{
  int maxActive = 1000;             // expected largest number of active inequalities (initial storage)
  int unused = -2;                  // not used
  double jacobianStep = 3e-7;       // difference step of the numerical Jacobian
  double lineSearchMaxError = 0.001; // line search: largest accepted constraint error; v of the penalty update
  double lineSearchMinFraction = 1e-5; // line search: smallest trial fraction
  double inactivateBound = 1e-7;    // an active inequality may leave when its value is above minus this
  double epsilonStart = 0.01;       // start value of the inequality tolerance
  double epsilonMin = 1e-6;         // lower bound of the inequality tolerance
  double epsilonFactor = 2.0;       // factor of the tolerance update
  double restorationMaxError = 1e-4; // restoration step: largest accepted constraint error
  double penaltyStart = 1.0;        // start value of the penalty weight
  double penaltyDenominatorFactor = 1.0; // penalty update: factor of v in the denominator
  double penaltyNumeratorFactor = 0.25;  // penalty update: factor of v in the numerator
  double penaltyAddend1 = 0.012;    // penalty update: first addend
  double penaltyAddend2 = 0.03;     // penalty update: second addend
  double stepShrink = 0.5;          // line search: shrink factor of the step length
  double firstFraction = 1.0;       // line search: first trial fraction
};

#endif
